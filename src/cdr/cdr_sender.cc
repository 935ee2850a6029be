#include "cdr/cdr_sender.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "channels/channel_table.h"
#include "common/event_log.h"
#include "common/host_addresses.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::cdr {
namespace {

// The configured device hosts as sorted addresses: asking each channel's
// record would take its lock and read its host text, a thousand times per
// datagram on a large site. Rebuilt when the sites change (in practice once,
// after the site configuration is loaded).
struct DeviceHosts {
  std::mutex lock;  // held for a lookup or a rebuild, never across a send
  uint64_t generation = UINT64_MAX;
  int count = 0;
  uint32_t addresses[channels::kMaxChannels] = {};  // network order
};

DeviceHosts g_hosts;

void rebuild(DeviceHosts& hosts, uint64_t generation) {
  hosts.count = 0;
  const int channel_count = std::min(channels::channel_count(), channels::kMaxChannels);
  for (int i = 0; i < channel_count; ++i) {
    char host[channels::kHostTextSize];
    channels::channel_copy_device_host(i, host, sizeof host);
    // device_host is kept in canonical dotted form; one that is not an
    // address (it failed to resolve) matches no sender.
    in_addr address{};
    if (inet_aton(host, &address) != 0) hosts.addresses[hosts.count++] = address.s_addr;
  }
  std::sort(hosts.addresses, hosts.addresses + hosts.count);
  hosts.count = static_cast<int>(std::unique(hosts.addresses, hosts.addresses + hosts.count) - hosts.addresses);
  hosts.generation = generation;
}

bool is_device_host(const common::SockAddr& sender) {
  std::lock_guard<std::mutex> hold(g_hosts.lock);
  // Read before the rebuild: a change during it leaves the cache stale by
  // one generation, and the next datagram rebuilds it.
  const uint64_t generation = channels::channel_site_generation();
  if (generation != g_hosts.generation) rebuild(g_hosts, generation);
  return std::binary_search(g_hosts.addresses, g_hosts.addresses + g_hosts.count, sender.sin_addr.s_addr);
}

}  // namespace

bool cdr_sender_allowed(const common::SockAddr& sender, bool any_host) { return any_host || is_device_host(sender); }

void cdr_log_refused_sender(const common::SockAddr& sender, bool& logged) {
  if (logged) return;
  logged = true;
  char host[common::kDottedMax];
  common::log_event("CDR: report from %s dropped: not a device host ([CdrFile] AnyHost=1 takes any)",
                    sipmsg::ip_text(host, sizeof host, sender.sin_addr.s_addr));
}

}  // namespace tenvarix::cdr

#include "common/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace tenvarix::common {
namespace {

// Appends the IPv4 addresses of interfaces that are up and whose loopback
// flag equals `loopback`; returns the new count.
int collect(const ifaddrs* list, bool loopback, char (*out)[kDottedMax], int count, int max) {
  for (const ifaddrs* ifa = list; ifa != nullptr && count < max; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if ((ifa->ifa_flags & IFF_UP) == 0) continue;
    if (((ifa->ifa_flags & IFF_LOOPBACK) != 0) != loopback) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, out[count], kDottedMax) != nullptr) ++count;
  }
  return count;
}

}  // namespace

int host_ipv4_addresses(char (*out)[kDottedMax], int max) {
  if (out == nullptr || max <= 0) return 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int count = collect(list, false, out, 0, max);
  count = collect(list, true, out, count, max);
  freeifaddrs(list);
  return count;
}

}  // namespace tenvarix::common

#include "cdr/cdr_sender.h"

#include "channels/channel_table.h"
#include "common/event_log.h"
#include "common/host_addresses.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::cdr {

bool cdr_sender_allowed(const common::SockAddr& sender, bool any_host) {
  if (any_host) return true;
  const int count = channels::channel_count();
  for (int i = 0; i < count; ++i) {
    if (channels::channel_host_is(i, sender)) return true;
  }
  return false;
}

void cdr_log_refused_sender(const common::SockAddr& sender, bool& logged) {
  if (logged) return;
  logged = true;
  char host[common::kDottedMax];
  common::log_event("CDR: report from %s dropped: not a device host ([CdrFile] AnyHost=1 takes any)",
                    sipmsg::ip_text(host, sizeof host, sender.sin_addr.s_addr));
}

}  // namespace tenvarix::cdr

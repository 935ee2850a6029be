// Who may report CDRs: the configured device hosts, as for the status
// reports, or anyone on a site whose devices report from addresses of their
// own ([CdrFile] AnyHost=1).
#pragma once

#include "common/udp_socket.h"

namespace tenvarix::cdr {

// True when the sender's IPv4 address is a configured channel's device host
// (any port), or any_host is set.
[[nodiscard]] bool cdr_sender_allowed(const common::SockAddr& sender, bool any_host);

// Logs the first refused sender of a server run, so that a site whose
// devices report from elsewhere learns of the switch; later ones silently.
void cdr_log_refused_sender(const common::SockAddr& sender, bool& logged);

}  // namespace tenvarix::cdr

// The Log line of a request the system answers with a refusal instead of
// relaying it. A flood of refusals from any host must not flood the Log
// view and the event log file as well: per window, the first of each second
// is logged and the rest are counted in the next line.
#pragma once

#include "common/rate_window.h"
#include "common/udp_socket.h"

namespace tenvarix::routing {

// " <sender> <method> refused: <status text>", with " (%u more not logged)"
// when the window held lines back since its last one. `method` is network
// text and enters the line as an argument. Owned by the SIP server thread.
void log_refusal(common::RateWindow& window, const common::SockAddr& sender, const char* method, int code);

}  // namespace tenvarix::routing

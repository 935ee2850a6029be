// The console's HTTP interface:
//   GET  /                     the page (the token form when a login is needed)
//   GET  /console.js, .css     the page's script and style
//   GET  /events               the change stream (event_stream.h)
//   GET  /api/views            every view and the status bar, whole
//   GET  /api/view/<n>?since=v one view's rows changed after version v
//   GET  /metrics              Prometheus text
//   POST /api/login            {"token":"..."} -> session cookie
//   POST /api/exit             command 106
//   POST /api/test-entry       the test key
//   POST /api/column           {"view":n,"column":c,"width":w}
//   POST /api/placement        {"x","y","width","height"} of the browser window
// Access as console_access.h says.
#pragma once

#include <httplib.h>

#include "console/console_state.h"

namespace tenvarix::console {

void add_console_routes(httplib::Server& server, ConsoleState& state);

}  // namespace tenvarix::console

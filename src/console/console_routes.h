// The console's HTTP interface:
//   GET  /                     the page (the token form when a login is needed)
//   GET  /<name>.js, /console.css  the page's script modules and style
//   GET  /events               the change stream (event_stream.h)
//   GET  /api/views            every view and the status bar, whole
//   GET  /api/view/<n>?since=v one view's rows changed after version v
//   GET  /metrics              Prometheus text
//   POST /api/login            {"token":"..."} -> session cookie; 429 while throttled
//   POST /api/logout           ends the session
//   POST /api/exit             command 106
//   POST /api/test-entry       the test key
//   POST /api/column           {"view":n,"column":c,"width":w}, w in kMinColumnWidth .. kMaxColumnWidth
//   POST /api/columns/reset    {"view":n}: the built-in columns and widths again
//   POST /api/placement        {"x","y","width","height"} of the browser window
// Access as console_access.h says.
#pragma once

#include <httplib.h>

#include "console/console_state.h"

namespace tenvarix::console {

// The widths the page may drag a column to. A stored 0 still ends a view's
// columns at the next start, but only an edit of the INI puts it there: a
// drag can neither lose a column nor make one wider than any screen.
constexpr int32_t kMinColumnWidth = 10;
constexpr int32_t kMaxColumnWidth = 2000;

void add_console_routes(httplib::Server& server, ConsoleState& state);

}  // namespace tenvarix::console

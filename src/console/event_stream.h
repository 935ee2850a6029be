// GET /events: the views' changes as Server-Sent Events. Each event "views"
// carries one delta (view_json.h, next_delta); the first delta of a stream is
// the whole state and names the server's run (ConsoleState::run), so a
// reconnect resynchronises and a page of an earlier run knows to reload. When
// the console stops, each stream sends the event "stopped" and ends.
#pragma once

#include <httplib.h>

#include "console/console_state.h"

namespace tenvarix::console {

// Answers 503 when kMaxEventStreams streams are open already.
void serve_event_stream(httplib::Response& response, ConsoleState& state);

}  // namespace tenvarix::console

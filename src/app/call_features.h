// The optional features of the call path, registered with its seam
// (routing/call_events.h), and their settings with the reload list's
// (reload/reloadable_settings.h), before the SIP server starts.
#pragma once

namespace tenvarix::app {

// Registers every feature once, in the order in which the call path calls
// them; a second call starts the tables afresh.
void register_call_features();

}  // namespace tenvarix::app

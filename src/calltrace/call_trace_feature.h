// The live calls' record on the call path: its record in the call path's
// seam (routing/call_events.h), which app/ registers. It reads [Console]
// CallTrace when the SIP server starts and takes every relayed message of a
// call; the store itself (call_trace.h) knows nothing of routing.
#pragma once

#include "routing/call_events.h"

namespace tenvarix::calltrace {

const routing::CallFeature& call_trace_feature();

}  // namespace tenvarix::calltrace

// Failover on the call path: its record in the call path's seam, which
// app/ registers.
#pragma once

#include "routing/call_events.h"

namespace tenvarix::failover {

const routing::CallFeature& failover_feature();

}  // namespace tenvarix::failover

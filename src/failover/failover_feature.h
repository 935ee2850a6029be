// Failover on the call path: its record in the call path's seam and its
// [Failover] settings in the reload list's, which app/ registers.
#pragma once

#include "reload/reloadable_settings.h"
#include "routing/call_events.h"

namespace tenvarix::failover {

const routing::CallFeature& failover_feature();
const reload::ReloadableGroup& failover_settings_group();

}  // namespace tenvarix::failover

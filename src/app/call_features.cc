#include "app/call_features.h"

#include "calltrace/call_trace_feature.h"
#include "devices/device_health_feature.h"
#include "failover/failover_feature.h"
#include "hep/hep_feature.h"
#include "reload/reloadable_settings.h"
#include "routing/call_events.h"
#include "simcare/simcare_feature.h"

namespace tenvarix::app {

// The order is that of the features' Set-view rows at start ([SimLimit] and
// [Quality], [SimLimit] MaxCallSeconds, [Failover], then [Hep] once the
// socket is open) and the one in which every point of the call path asks
// them. None of their verdicts can overlap: the call-length limit takes only
// the answers to its own BYEs, failover only its watched calls' INVITE and
// CANCEL answers. The call trace and the device hosts' health, last, only
// look: the one keeps what was relayed for the console's live calls, the
// other takes every datagram from a device host for a sign of its life.
// Their reloadable settings come in the same order, after the site's.
void register_call_features() {
  reload::clear_reloadable_groups();
  (void)reload::register_reloadable_group(simcare::sim_care_settings_group());
  (void)reload::register_reloadable_group(simcare::call_limit_settings_group());
  (void)reload::register_reloadable_group(failover::failover_settings_group());
  routing::clear_call_features();
  (void)routing::register_call_feature(simcare::sim_care_feature());
  (void)routing::register_call_feature(simcare::call_limit_feature());
  (void)routing::register_call_feature(failover::failover_feature());
  (void)routing::register_call_feature(hep::hep_feature());
  (void)routing::register_call_feature(calltrace::call_trace_feature());
  (void)routing::register_call_feature(devices::device_health_feature());
}

}  // namespace tenvarix::app

// SIM care and the call-length limit on the call path: their records in the
// call path's seam and their settings in the reload list's, which app/
// registers, SIM care first. Two of each, since each is switched on by
// settings of its own.
#pragma once

#include "reload/reloadable_settings.h"
#include "routing/call_events.h"

namespace tenvarix::simcare {

const routing::CallFeature& sim_care_feature();
const routing::CallFeature& call_limit_feature();
// [SimLimit] usage limits and [Quality]; [SimLimit] MaxCallSeconds.
const reload::ReloadableGroup& sim_care_settings_group();
const reload::ReloadableGroup& call_limit_settings_group();

}  // namespace tenvarix::simcare

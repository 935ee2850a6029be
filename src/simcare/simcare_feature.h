// SIM care and the call-length limit on the call path: their records in the
// call path's seam, which app/ registers, SIM care first. Two records, since
// each is switched on by settings of its own.
#pragma once

#include "routing/call_events.h"

namespace tenvarix::simcare {

const routing::CallFeature& sim_care_feature();
const routing::CallFeature& call_limit_feature();

}  // namespace tenvarix::simcare

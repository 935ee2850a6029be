// The device hosts' health ([Poller] Mode 1) on the call path: its record in
// the call path's seam, which app/ registers. Every datagram of the SIP port
// from a device host is a sign of its life, and every call placed on a
// channel starts the wait for its host's answer (InviteAnswerMs). While
// Mode 1 is off each point costs one load.
#pragma once

#include "routing/call_events.h"

namespace tenvarix::devices {

const routing::CallFeature& device_health_feature();

}  // namespace tenvarix::devices

// The HEP capture on the call path: its record in the call path's seam,
// which app/ registers. It starts with the SIP socket (reading [Hep]), sees
// every datagram the port receives and the socket sends, and ends, its
// queue sent, with the SIP server.
#pragma once

#include "routing/call_events.h"

namespace tenvarix::hep {

const routing::CallFeature& hep_feature();

}  // namespace tenvarix::hep

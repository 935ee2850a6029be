// The one point where a routed call's relayed messages are told to the
// features that follow calls: every message of the call that left for the
// other side, whichever path relayed it (the usual relay, or failover's own
// relay of the answers of a call it watches and its INVITE sent on to the
// next channel), so that each feature sees each call whole.
#pragma once

#include "channels/channel_table.h"

namespace tenvarix::routing {

// `text` (as received) of the call that channel index holds left in
// `direction`. SIP server thread only.
void message_relayed(int index, channels::ForwardDirection direction, const char* text);

}  // namespace tenvarix::routing

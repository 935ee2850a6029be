// The relay rewrite of a routed call's messages: the system's Via added on
// the way to the device and removed on the way back, and the Contact host
// replaced while [Replace] Contact is on.
#pragma once

#include <cstddef>

#include "channels/channel_table.h"
#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

// The relay rewrite of channel index's message into out (out_size bytes):
// the system's Via added towards the device, removed towards the caller, and
// the Contact host replaced when [Replace] Contact is on. False, with nothing
// to send, when the text cannot be rewritten or the result does not fit.
[[nodiscard]] bool rewrite_for_forwarding(int index, channels::ForwardDirection direction,
                                          const char* text, char* out, size_t out_size);

// Forwards a message of the call held by channel index to the other side:
// reply.to from channels::forward_target, reply.text from
// rewrite_for_forwarding. Returns the direction, or kNone when nothing is to
// be sent.
channels::ForwardDirection forward_in_call(SipReply& reply, int index, const char* text,
                                           const common::SockAddr& sender);

}  // namespace tenvarix::routing

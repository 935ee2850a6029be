// INVITE routing: a known call goes back to its channel, a new call to the
// next idle voice channel in round-robin order, and with none idle the PBX
// gets the configured all-busy answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

// Direction of a forwarded message, as forward_target gives it.
constexpr int kTowardsCaller = 1;
constexpr int kTowardsDevice = 2;

// For a text beginning with "INVITE". True when reply holds a datagram to be
// sent to reply.to; false when nothing is to be sent (no Call-ID, or a text
// that could not be rewritten or answered within the reply buffer).
[[nodiscard]] bool handle_invite(SipReply& reply, const char* text, const common::SockAddr& sender);

// The round-robin choice among idle voice channels; on success the call is
// already recorded in the channel ("INVITE/2", Call-ID, new branch, caller).
// -1 when no channel is idle.
int select_channel(const char* call_id, const common::SockAddr& sender);
// The index the last search examined last; -1 before the first search.
int32_t rr_position();
void set_rr_position(int32_t position);  // tests

// The configured all-busy response to the sender. False only when the
// response does not fit the reply buffer (nothing is then sent).
[[nodiscard]] bool all_busy_response(SipReply& reply, const char* text,
                                     const common::SockAddr& sender);
// Builds "100 Trying" into reply and sends it to the sender at once on the
// SIP socket; not traced. A failed send is ignored.
void send_trying(SipReply& reply, const char* text, const common::SockAddr& sender);

// The relay rewrite of channel index's message into out (out_size bytes):
// the system's Via added towards the device, removed towards the caller, and
// the Contact host replaced when [Replace] Contact is on. False, with nothing
// to send, when the text cannot be rewritten or the result does not fit.
[[nodiscard]] bool rewrite_for_forwarding(int index, int direction, const char* text, char* out,
                                          size_t out_size);

// Forwards a message of the call held by channel index to the other side:
// reply.to from forward_target, reply.text from rewrite_for_forwarding.
// Returns the direction, or 0 when nothing is to be sent.
int forward_in_call(SipReply& reply, int index, const char* text, const common::SockAddr& sender);

}  // namespace tenvarix::routing

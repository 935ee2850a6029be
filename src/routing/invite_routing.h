// INVITE routing: a known call goes back to its channel, a new call to the
// next idle voice channel in round-robin order, and with none idle the PBX
// gets the configured all-busy answer.
#pragma once

#include <bitset>
#include <cstdint>

#include "channels/channel_table.h"

#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

// What an INVITE leaves for the dispatch to act on.
struct [[nodiscard]] InviteOutcome {
  // reply holds a datagram to be sent to reply.to: the forwarded INVITE, or
  // the answer to one that cannot be forwarded (invite_refusal.h); false
  // when nothing is to be sent (no Call-ID, or an answer that does not fit
  // the reply buffer).
  bool send = false;
  // Not a call: an SMS PBX's request for an SMS notification, declined in
  // the reply and to be queued as a job of the SMS relay.
  bool sms_job = false;
  explicit operator bool() const { return send; }
};

// For a text beginning with "INVITE".
InviteOutcome handle_invite(SipReply& reply, const char* text, const common::SockAddr& sender);

// The choice of a channel for a new call: among the groups of the route that
// the INVITE's called number matches, else round-robin among all idle voice
// channels. On success the call is already recorded in the channel
// ("INVITE/2", Call-ID, new branch, caller). -1 when no channel is idle.
int select_channel(const char* call_id, const common::SockAddr& sender, const char* invite);
// select_channel passing over the channels in `passed_over`, the call
// recorded under `branch`.
int select_channel_passing_over(const char* call_id, const common::SockAddr& sender, const char* invite,
                                const std::bitset<channels::kMaxChannels>& passed_over, const char* branch);
// The Status view's remote cell and the channel's log row for a call just
// sent to channel index by sender_text.
void show_call_on_channel(int index, const char* sender_text);
// The index the last search examined last; -1 before the first search.
int32_t rr_position();
void set_rr_position(int32_t position);  // tests

// The configured all-busy response to the sender. False only when the
// response does not fit the reply buffer (nothing is then sent).
[[nodiscard]] bool all_busy_response(SipReply& reply, const char* text, const common::SockAddr& sender);
// Builds "100 Trying" into reply and sends it to the sender at once on the
// SIP socket; not traced. A failed send is ignored.
void send_trying(SipReply& reply, const char* text, const common::SockAddr& sender);

}  // namespace tenvarix::routing

// The re-INVITEs of a connected call (hold, resume, a change of media): the
// caller side's, each a new server transaction answered 200 with the
// channel's SDP and resent until its ACK (RFC 3261 13.3.1.4, 14.2); and the
// channel's own, resent until answered (17.1.1.2), its 2xx acknowledged with
// an ACK of its own through the dialog's route.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

#include "farm.h"

namespace gwfarm {

// An INVITE of the connected call under a branch other than the first
// INVITE's: answered as a new transaction. Its own retransmissions (same
// branch) get the same answer again.
void serve_reinvite(Farm& farm, int ch, std::string_view text, const sockaddr_in& from, uint64_t now);
// True when `branch` is the served re-INVITE's and its answer was resent.
bool resend_served_reinvite(Farm& farm, int ch, std::string_view branch);
// True when the ACK acknowledges the served re-INVITE (its CSeq number).
bool take_reinvite_ack(Farm& farm, int ch, std::string_view ack);

// Sends the channel's own re-INVITE: hold (a=sendonly) or resume
// (a=sendrecv). False without a connected call, a usable next hop, or while
// another re-INVITE of the dialog is pending.
bool send_reinvite(Farm& farm, int ch, bool hold, uint64_t now);
// True when the response belongs to the channel's own re-INVITE (its top
// Via is the channel's, under that request's branch).
bool on_reinvite_response(Farm& farm, int ch, std::string_view text);

void run_reinvite_timers(Farm& farm, int ch, uint64_t now);
uint64_t reinvite_next_due(const ChannelState& c);
void clear_reinvites(ChannelState& c);

}  // namespace gwfarm

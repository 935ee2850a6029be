// A channel's SIP side: the UAS of the calls Tenvarix routes to it, its
// answers to the poller's MESSAGE questions, and the BYE it sends when it
// ends a call itself (dialog_requests.h, reinvite.h: its other requests).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

#include "farm.h"

namespace gwfarm {

void on_channel_datagram(Farm& farm, int ch, std::string_view text, const sockaddr_in& from, uint64_t now);
// Fires whatever is due on the channel: ringing, the answer, retransmissions,
// the channel's own hang-up, the end of an SMS.
void run_channel_timers(Farm& farm, int ch, uint64_t now);
// The earliest time anything of the channel is due; UINT64_MAX for none.
uint64_t channel_next_due(const Farm& farm, int ch);
// Drops the call without a word on the wire (the device restarts); the call's
// CDR closes with `cdr_state` (a device's restart names: Booting, Initing,
// Reset, OFF).
void abort_call(Farm& farm, int ch, uint64_t now, const char* cdr_state);
// The channel hangs up its connected call: a BYE through the dialog's
// route. False without a connected call or a usable next hop.
bool hang_up(Farm& farm, int ch, uint64_t now);
// Shows the channel busy with a short message for a moment (SMS=1).
void start_sms(Farm& farm, int ch, uint64_t now);

}  // namespace gwfarm

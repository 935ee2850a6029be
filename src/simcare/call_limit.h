// Ending a call at its length limit ([SimLimit] MaxCallSeconds): the relay
// hands every message of a routed call to note_call_message, which keeps
// the dialog of the channel's current call (nothing at all while no channel
// has a limit); the SIP loop's turns run the timers, and once an answered
// call has lasted its limit the system sends a BYE to each side, resent on
// the non-INVITE client schedule (RFC 3261 17.1.2.2) until answered.
//
// Everything here runs on the SIP server thread; the records live in static
// storage beside the channel table, one per channel.
#pragma once

#include <cstdint>

#include "channels/channel_table.h"

namespace tenvarix::simcare {

constexpr uint32_t kByeT1Ms = 500;                // Timer E starts at T1
constexpr uint32_t kByeT2Ms = 4000;               // and doubles up to T2
constexpr uint32_t kByeGiveUpMs = 64 * kByeT1Ms;  // Timer F: 32 s
constexpr int kCallLimitTurnMs = 100;             // the scan of the records runs once per this at most

// The one call of the relay: `text` is the message as received, relayed in
// `direction` for channel index. The 200 OK to the call's INVITE relayed to
// the PBX starts the call's clock; a relayed BYE ends the call without us.
void note_call_message(int index, channels::ForwardDirection direction, const char* text);

// True when `text` (a response of channel index's call) answers one of the
// system's own BYEs: it is taken here and must not be relayed.
[[nodiscard]] bool take_limit_bye_answer(int index, const char* text);

// One turn at `now_ms`: ends the calls that reached their limit and resends
// the BYEs that are due.
void run_call_limits(uint32_t now_ms);

// One turn of the SIP loop at `now_ms`: run_call_limits, once per
// kCallLimitTurnMs at most, since under load a turn follows every datagram.
// Returns the ms after now_ms at which the next scan is due while some call
// is armed or a BYE is being sent, else -1.
int call_limit_turn(uint32_t now_ms);

// Empties every record (tests).
void call_limit_reset_for_test();

}  // namespace tenvarix::simcare

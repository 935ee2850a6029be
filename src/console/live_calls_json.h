// The live calls: the channels that hold a call, from the channel table and
// the call trace (calltrace/call_trace.h), and each call's SIP messages as
// a ladder when [Console] CallTrace keeps them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace tenvarix::console {

// {"trace_per_call":N,"calls":[{"channel","called","pbx","state","call_id",
//  "since_ms","answered_for_s","messages"}...]}; answered_for_s is null until
// the device reports the call answered (its listen state).
nlohmann::json live_calls_json(int64_t now_ms);

// {"channel","call_id","called","started_ms","dropped","messages":[{"seq",
//  "time_ms","from","to","first_line","size","cut"}...]} of the channel's
// current or last call (1-based number); null when none is kept.
nlohmann::json call_ladder_json(int channel_number);
// {"seq","text"} of one message of that ladder; null when it is gone.
nlohmann::json call_message_json(int channel_number, uint64_t seq);

}  // namespace tenvarix::console

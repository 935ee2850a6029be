// What the console's live calls show beyond the channel table: per channel
// the called number and start of its current (or last) call, and, when
// [Console] CallTrace = N, the call's last N SIP messages for its ladder.
//
// Threads: the SIP server thread alone writes (call_trace_relayed, from the
// call path's relay event); the console reads from its own threads. Every
// record is a sequence lock over atomic words, so the SIP path takes no lock
// and allocates nothing; a reader that meets a write in progress reads again.
// The message store is allocated once, when the settings are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channels/channel_table.h"

namespace tenvarix::calltrace {

constexpr int32_t kCallTraceMax = 32;   // messages kept per call at most
constexpr size_t kTraceTextMax = 2048;  // a longer message is kept cut, its size told
constexpr size_t kCalledSize = 32;      // as a CDR number

// Reads [Console] CallTrace (0 .. kCallTraceMax; absent: 0 and nothing
// written back, so an INI without it stays as it is) and lists it in the Set
// view when present. Allocates the store for N > 0. Call before the SIP
// server's loop starts; returns N.
int32_t call_trace_load_settings();
int32_t call_trace_depth();

// A message of a routed call relayed by the system, as received (NUL-ended),
// towards the device or towards the caller. A first INVITE with a Call-ID
// new to the channel starts the channel's record afresh. Without CallTrace
// this is a prefix test for any message but an INVITE towards the device.
void call_trace_relayed(int index, bool towards_device, const char* text, int64_t utc_ms);

// The key call_facts gives a call, from its Call-ID text (0 for none), so
// that a reader can tell whether the facts are those of the channel's call.
uint64_t call_key(const char* call_id);

struct CallFacts {
  bool known = false;  // a call was seen on the channel since start
  std::string called;  // the INVITE's Request-URI user
  int64_t started_ms = 0;
  uint64_t call = 0;  // identifies the call (a hash of its Call-ID)
};
CallFacts call_facts(int index);

struct TracedMessage {
  uint64_t seq = 0;  // counts the channel's messages since start
  int64_t time_ms = 0;
  bool towards_device = false;
  size_t size = 0;  // as relayed; text holds at most kTraceTextMax of it
  std::string text;
};
struct CallLadder {
  CallFacts facts;
  uint64_t dropped = 0;                 // messages of the call no longer kept
  std::vector<TracedMessage> messages;  // oldest first
};
// The channel's current or last call; empty when CallTrace is 0.
CallLadder call_ladder(int index);

// Frees the store and forgets every call (tests).
void call_trace_reset_for_test();

}  // namespace tenvarix::calltrace

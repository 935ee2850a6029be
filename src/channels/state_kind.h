// The kinds a channel's state text is counted under in the status summary,
// and the per-kind counts the channel table keeps up to date as states are
// set, so that the summary after a state change reads a handful of numbers
// instead of every channel's text.
#pragma once

#include <cstdint>

namespace tenvarix::channels {

// kOther is 0 so that a zeroed table (every state text empty) is counted
// right from the start.
enum class StateKind : uint8_t { kOther = 0, kIdle, kListen, kRing, kDial, kEnd, kOff };
constexpr int kStateKindCount = 7;

// The first group of words the text contains, by a case-sensitive substring
// search in the order idle ("IDLE/1", "idle/1"), listen, ring, dial, end,
// off ("OFF" only); none of them is kOther.
StateKind state_kind_of(const char* state_text);

// Channels per kind, indexed by StateKind.
struct StateKindCounts {
  int32_t of[kStateKindCount] = {};
  int32_t operator[](StateKind kind) const { return of[static_cast<int>(kind)]; }
};

}  // namespace tenvarix::channels

// Counts of channels by state: status bar, statistics file, notify datagram.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::devices {

// Channels by the first group of words their state text contains.
struct StatusCounts {
  int32_t idle = 0;    // "IDLE/1", "idle/1"
  int32_t listen = 0;  // "LISTEN", "listen"
  int32_t ring = 0;    // "RING", "ring"
  int32_t busy = 0;    // channel_count - idle
  int32_t dial = 0;    // "DIAL", "dial"
  int32_t end = 0;     // "END", "end"
  int32_t off = 0;     // "OFF" only
  int32_t other = 0;   // none of them ("unk")
  bool operator==(const StatusCounts&) const = default;
};

// "total:%d,idle:%d,...,unk:%d": 9 labels and 9 numbers of at most 11 digits.
constexpr size_t kSummaryTextSize = 160;

// The counts of channels 0 .. channel_count - 1, busy included; each state
// text counts under the first group of words it contains (a case-sensitive
// substring search, in the order idle, listen, ring, dial, end, off).
StatusCounts count_channel_states();
// The summary text into out (kSummaryTextSize bytes); returns its length.
size_t format_status_summary(char* out, int total, const StatusCounts& counts);

// Called after every SIP or report datagram and by the poller; cheap when no
// channel state changed since the last count. When a count differs from the
// counts last shown: status-bar part 2 and one statistics line.
void update_status_summary();

// Counts last shown back to zero (tests).
void status_summary_reset_for_test();

}  // namespace tenvarix::devices

// Counters of the program's work for the console's /metrics page: one
// increment per event, from any thread, never reset while the program runs.
#pragma once

#include <cstdint>

namespace tenvarix::common {

enum class Counter {
  kInvitesRouted,   // INVITEs forwarded to a channel
  kAllBusy,         // INVITEs answered with the all-busy response
  kCdrLines,        // CDR lines written to the hourly files
  kSmsJobsSent,     // SMS job datagrams sent to a device
  kSipDatagrams,    // datagrams received by each service's loop
  kCdrDatagrams,
  kStunDatagrams,
  kSntpDatagrams,
  kFailoverMoves,   // calls moved to another channel after a failed attempt
};
constexpr int kCounterCount = 9;

void metrics_count(Counter counter);
uint64_t metrics_value(Counter counter);

// Every counter back to 0 (tests).
void metrics_reset_for_test();

}  // namespace tenvarix::common

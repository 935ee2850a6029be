// Counters of the program's work for the console's /metrics page: one
// increment per event, from any thread, never reset while the program runs.
#pragma once

#include <cstdint>

namespace tenvarix::common {

enum class Counter {
  kInvitesRouted,  // INVITEs forwarded to a channel
  kAllBusy,        // INVITEs answered with the all-busy response
  kCdrLines,       // CDR lines written to the hourly files
  kSmsJobsSent,    // SMS job datagrams sent to a device
  kSipDatagrams,   // datagrams received by each service's loop
  kCdrDatagrams,
  kStunDatagrams,
  kSntpDatagrams,
  kInvitesMalformed,        // INVITEs answered 400: not forwardable as they stand
  kInvitesTooLarge,         // INVITEs answered 513: too large once our Via is added
  kStunReflectionsDropped,  // STUN answers to another address over ReflectPerSecond
  kCdrWriteFailures,        // CDR reports left unacknowledged: a line was not written whole
  kHepSent,                 // HEP packets handed to the collector's socket
  kHepDropped,              // SIP port datagrams whose HEP packet was lost: queue full or send failed
  kFailoverMoves,           // calls moved to another channel after a failed attempt
  kStunAnswersDropped,      // STUN answers to a requester itself over PerSourcePerSecond
  kCallsAnswered,           // routed INVITEs whose device answered 2xx
  kCallsFailed,             // routed INVITEs whose device gave a final answer of 300 or more
};
constexpr int kCounterCount = 18;

void metrics_count(Counter counter);
uint64_t metrics_value(Counter counter);

// Levels that go up and down; each is listed only once a feature that is
// switched on has set it.
enum class Gauge {
  kCdrDbLagLines,    // lines of the hourly CDR files not yet in the database
  kCdrDbLagSeconds,  // how long the export has not been caught up (0 when it is)
  kCdrDbConnected,   // 1 while the CDR export has its database, 0 while it cannot reach it
};
constexpr int kGaugeCount = 3;

void metrics_set(Gauge gauge, int64_t value);
// False while nothing has set the gauge.
[[nodiscard]] bool metrics_gauge(Gauge gauge, int64_t& value);

// Every counter back to 0 and every gauge unset (tests).
void metrics_reset_for_test();

}  // namespace tenvarix::common

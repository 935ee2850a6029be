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
  kInvitesMalformed,        // INVITEs answered 400: not forwardable as they stand
  kInvitesTooLarge,         // INVITEs answered 513: too large once our Via is added
  kStunReflectionsDropped,  // STUN answers to another address over ReflectPerSecond
  kHepSent,                 // HEP packets handed to the collector's socket
  kHepDropped,              // SIP port datagrams whose HEP packet was lost: queue full or send failed
};
constexpr int kCounterCount = 13;

void metrics_count(Counter counter);
uint64_t metrics_value(Counter counter);

// Every counter back to 0 (tests).
void metrics_reset_for_test();

}  // namespace tenvarix::common

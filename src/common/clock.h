// Time sources of the whole program, replaceable by tests.
//
// The system's times are a 32-bit millisecond tick count (differences are
// taken as signed 32-bit numbers so comparisons survive the wrap), a wall
// clock in milliseconds since 1970-01-01 UTC, and a sleep. Production code
// never calls the platform clocks directly; it calls these, so that a test can
// run a 10 s or 90 s rule in microseconds.
#pragma once

#include <cstdint>

namespace tenvarix::common {

struct ClockHooks {
  uint32_t (*tick_ms)();       // monotonic millisecond tick, wraps at 2^32
  int64_t (*utc_now_ms)();     // wall clock, ms since 1970-01-01 00:00:00 UTC
  void (*sleep_ms)(uint32_t);  // blocks the calling thread
};

// Installs hooks for the whole process; nullptr restores the real clocks.
// Tests set them before starting threads and restore them after joining.
void set_clock_hooks(const ClockHooks* hooks);

uint32_t tick_ms();
int64_t utc_now_ms();
// The wall clock in microseconds since 1970 (packet time stamps). Under a
// test's wall-clock hook it is that hook's milliseconds times 1000.
int64_t utc_now_us();
void sleep_ms(uint32_t ms);

// Signed difference a - b of two tick counts, valid across the wrap.
inline int32_t tick_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace tenvarix::common

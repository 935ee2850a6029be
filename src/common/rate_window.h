// A budget of events per second: at most so many within one second of the
// first event of the window, for floods whose every event would cost a
// datagram or a log line. Owned by one thread; no lock.
#pragma once

#include <cstdint>

namespace tenvarix::common {

constexpr uint32_t kRateWindowMs = 1000;

struct RateWindow {
  uint32_t start_ms = 0;  // tick of the first event of the current window
  uint32_t taken = 0;     // events let through in it
  uint32_t refused = 0;   // events refused since the last one let through
  bool open = false;      // false until the first event
};

// True when one more event at tick now_ms fits per_second (0: none ever).
// A window lasts kRateWindowMs from its first event; the next event after it
// opens a fresh one. With refused_before, a granted event learns how many
// were refused since the previous granted one.
[[nodiscard]] bool rate_window_take(RateWindow& window, uint32_t now_ms, uint32_t per_second,
                                    uint32_t* refused_before = nullptr);

}  // namespace tenvarix::common

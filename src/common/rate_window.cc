#include "common/rate_window.h"

#include "common/clock.h"

namespace tenvarix::common {

bool rate_window_take(RateWindow& window, uint32_t now_ms, uint32_t per_second, uint32_t* refused_before) {
  // A negative age is a gap longer than the signed tick range (24 days):
  // that window is long over too.
  const int32_t age = tick_diff(now_ms, window.start_ms);
  if (!window.open || age < 0 || age >= static_cast<int32_t>(kRateWindowMs)) {
    window.open = true;
    window.start_ms = now_ms;
    window.taken = 0;
  }
  if (window.taken >= per_second) {
    ++window.refused;
    return false;
  }
  ++window.taken;
  if (refused_before != nullptr) *refused_before = window.refused;
  window.refused = 0;
  return true;
}

}  // namespace tenvarix::common

#include "common/rate_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace tenvarix::common {
namespace {

struct Step {
  uint32_t now_ms;
  bool taken;
  uint32_t refused_before;  // reported with a granted take
};

struct WindowCase {
  const char* name;
  uint32_t per_second;
  Step steps[8];
  int step_count;
};

// Each case starts from a fresh window; the steps run in order.
const WindowCase kCases[] = {
    {"TwoASecondThenTheNextSecond",
     2,
     {{1000, true, 0},
      {1001, true, 0},
      {1500, false, 0},
      {1999, false, 0},
      {2000, true, 2},
      {2000, true, 0},
      {2001, false, 0}},
     7},
    // A window begins at its first event, not on a whole second.
    {"WindowFollowsItsFirstEvent",
     1,
     {{250, true, 0}, {1249, false, 0}, {1250, true, 1}, {5000, true, 0}, {5999, false, 0}},
     5},
    {"ZeroLetsNothingThrough", 0, {{0, false, 0}, {1000, false, 0}, {90000, false, 0}}, 3},
    // The tick count wraps at 2^32 ms; differences are taken signed.
    {"AcrossTheTickWrap", 1, {{4294966796u, true, 0}, {200, false, 0}, {499, false, 0}, {500, true, 2}}, 4},
    {"LongSilenceStartsAFreshWindow",
     3,
     {{10, true, 0}, {10, true, 0}, {10, true, 0}, {10, false, 0}, {3000000000u, true, 1}},
     5},
};

TEST(RateWindow, Cases) {
  for (const WindowCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RateWindow window;
    for (int i = 0; i < c.step_count; ++i) {
      SCOPED_TRACE(i);
      uint32_t refused = 99;
      EXPECT_EQ(rate_window_take(window, c.steps[i].now_ms, c.per_second, &refused), c.steps[i].taken);
      if (c.steps[i].taken) {
        EXPECT_EQ(refused, c.steps[i].refused_before);
      }
    }
  }
}

TEST(RateWindow, RefusedCountNeedNotBeAskedFor) {
  RateWindow window;
  EXPECT_TRUE(rate_window_take(window, 0, 1));
  EXPECT_FALSE(rate_window_take(window, 1, 1));
  uint32_t refused = 0;
  EXPECT_TRUE(rate_window_take(window, 1000, 1, &refused));
  EXPECT_EQ(refused, 1u);
}

}  // namespace
}  // namespace tenvarix::common

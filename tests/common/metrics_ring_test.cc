// The charts' minute ring against the metrics counters it samples.
#include "common/metrics_ring.h"

#include <gtest/gtest.h>

#include "common/metrics.h"

namespace tenvarix::common {
namespace {

constexpr int64_t kT0 = 1798761600000;  // a whole UTC minute
constexpr int64_t kMinute = kChartMinuteMs;

// The counters and the ring outlive a single test, so both are cleared before each one; totals
// such as since_start can then be compared with the counters directly.
class MetricsRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics_reset_for_test();
    chart_reset_for_test();
  }
  static void count(Counter counter, int times) {
    for (int i = 0; i < times; ++i) metrics_count(counter);
  }
};

TEST_F(MetricsRingTest, EachMinuteHoldsWhatWasCountedInItAndTheyAddUpToTheCounters) {
  struct Minute {
    int routed, answered, all_busy, failed;
  } minutes[] = {{3, 2, 1, 1}, {0, 0, 0, 0}, {7, 4, 2, 3}, {1, 0, 5, 1}};
  chart_sample(kT0 + 5000);
  count(Counter::kInvitesRouted, 2);  // before the first look: still the first minute's
  chart_sample(kT0 + 6000);
  // Each pass counts first and samples 500 ms into the next minute, so the sample closes minute i
  // with all that was counted since the previous one.
  for (size_t i = 0; i < std::size(minutes); ++i) {
    const Minute& m = minutes[i];
    count(Counter::kInvitesRouted, m.routed);
    count(Counter::kCallsAnswered, m.answered);
    count(Counter::kAllBusy, m.all_busy);
    count(Counter::kCallsFailed, m.failed);
    count(Counter::kCdrLines, 9);  // not charted
    chart_sample(kT0 + static_cast<int64_t>(i + 1) * kMinute + 500);
  }
  // This look falls 700 ms into the fifth minute: four minutes are complete, and the current one
  // is still empty.
  const ChartHistory h = chart_history(kT0 + 4 * kMinute + 700);
  ASSERT_EQ(h.minute_count, 4);
  // The start time keeps the exact moment of the first sample, while each minute's start_ms is a
  // whole minute.
  EXPECT_EQ(h.started_ms, kT0 + 5000);
  uint64_t routed = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.minutes[i].start_ms, kT0 + i * kMinute);
    // The first minute holds 2 + 3 = 5 routed, because the two early ones belong to it.
    EXPECT_EQ(h.minutes[i].counts.routed, static_cast<uint64_t>(minutes[i].routed + (i == 0 ? 2 : 0)));
    EXPECT_EQ(h.minutes[i].counts.answered, static_cast<uint64_t>(minutes[i].answered));
    EXPECT_EQ(h.minutes[i].counts.all_busy, static_cast<uint64_t>(minutes[i].all_busy));
    EXPECT_EQ(h.minutes[i].counts.failed, static_cast<uint64_t>(minutes[i].failed));
    routed += h.minutes[i].counts.routed;
  }
  EXPECT_EQ(h.current.start_ms, kT0 + 4 * kMinute);
  EXPECT_EQ(h.current.counts.routed, 0u);
  EXPECT_EQ(h.since_start.routed, metrics_value(Counter::kInvitesRouted));
  // Both sides are 13: 5 + 0 + 7 + 1.
  EXPECT_EQ(routed, h.since_start.routed);
  EXPECT_EQ(h.since_start.all_busy, metrics_value(Counter::kAllBusy));
}

// With a gap of 61, minutes 0 to 60 are complete but only 60 are kept, so minute 0 and its 5
// counts drop out. After a day the oldest kept is minute 1440 - 60 = 1380.
TEST_F(MetricsRingTest, QuietMinutesAreZerosAndOnlyTheLastHourIsKept) {
  struct Case {
    const char* name;
    int64_t gap_minutes;  // from the first minute to the next look
    int expect_count;
    int64_t expect_first_ms;
  } cases[] = {
      {"three quiet minutes", 4, 4, kT0},
      {"exactly an hour", 60, 60, kT0},
      {"the ring wraps", 61, 60, kT0 + kMinute},
      {"a day", 1440, 60, kT0 + 1380 * kMinute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each must clear the counts and minutes of the case before
    // it.
    SetUp();
    chart_sample(kT0);
    count(Counter::kInvitesRouted, 5);
    // No sample is taken after the counting: the history call itself must close the minutes that
    // have passed, quiet ones included.
    const ChartHistory h = chart_history(kT0 + c.gap_minutes * kMinute + 1);
    ASSERT_EQ(h.minute_count, c.expect_count);
    EXPECT_EQ(h.minutes[0].start_ms, c.expect_first_ms);
    // The newest complete minute is the one just before the current: minute 3 for a gap of 4.
    EXPECT_EQ(h.minutes[h.minute_count - 1].start_ms, kT0 + (c.gap_minutes - 1) * kMinute);
    uint64_t sum = 0;
    for (int i = 0; i < h.minute_count; ++i) {
      if (i > 0) {
        EXPECT_EQ(h.minutes[i].start_ms - h.minutes[i - 1].start_ms, kMinute) << i;
      }
      sum += h.minutes[i].counts.routed;
    }
    // The counts stay in the minute they were made in while it is kept.
    EXPECT_EQ(sum, c.gap_minutes <= kChartMinutes ? 5u : 0u);
    EXPECT_EQ(h.current.start_ms, kT0 + c.gap_minutes * kMinute);
  }
}

TEST_F(MetricsRingTest, AClockThatGoesBackKeepsTheMinutesUntilItPassesThem) {
  chart_sample(kT0 + 2 * kMinute);
  count(Counter::kInvitesRouted, 1);
  ChartHistory h = chart_history(kT0);  // two minutes back
  // An earlier time closes nothing and opens no older minute; minute 2 stays current and keeps its
  // count.
  EXPECT_EQ(h.minute_count, 0);
  EXPECT_EQ(h.current.start_ms, kT0 + 2 * kMinute);
  EXPECT_EQ(h.current.counts.routed, 1u);
  // Once the clock reaches minute 3, minute 2 is closed with the count it kept.
  h = chart_history(kT0 + 3 * kMinute);
  ASSERT_EQ(h.minute_count, 1);
  EXPECT_EQ(h.minutes[0].counts.routed, 1u);
}

}  // namespace
}  // namespace tenvarix::common

#include "simcare/sim_usage.h"

#include <gtest/gtest.h>

#include <string>

#include "common/test_support.h"
#include "simcare/sim_usage_file.h"

namespace tenvarix::simcare {
namespace {

TEST(UsagePeriod, MonthStartsOnTheResetDay) {
  static const struct {
    int year, month, day, reset_day;
    int32_t want_day, want_month;
  } cases[] = {
      {2026, 12, 18, 1, 20261218, 202612},  {2026, 12, 1, 1, 20261201, 202612},
      {2026, 12, 15, 16, 20261215, 202611},  // before the reset day: last month's period
      {2026, 12, 16, 16, 20261216, 202612},  // on it: a new period
      {2027, 1, 3, 28, 20270103, 202612},    // across the year
      {2027, 1, 28, 28, 20270128, 202701},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    const UsagePeriod p = usage_period_of(c.year, c.month, c.day, c.reset_day);
    EXPECT_EQ(p.day, c.want_day);
    EXPECT_EQ(p.month, c.want_month);
  }
}

TEST(UsagePeriod, FollowsTheHostsLocalTime) {
  // 2026-12-18 23:30 UTC is already the 19th an hour east of Greenwich.
  constexpr int64_t kUtcMs = 1797636600000LL;
  {
    common::testing::ScopedTimeZone utc("UTC");
    EXPECT_EQ(usage_period_at(kUtcMs, 1).day, 20261218);
  }
  // POSIX zone strings count westward, so "CET-1" is one hour east of UTC. Reset day 19 makes the
  // month depend on the local date too: taken as the 18th, the same instant would fall in 202611.
  common::testing::ScopedTimeZone east("CET-1");
  EXPECT_EQ(usage_period_at(kUtcMs, 19).day, 20261219);
  EXPECT_EQ(usage_period_at(kUtcMs, 19).month, 202612);
}

class UsageTest : public ::testing::Test {
 protected:
  // Resetting before as well as after keeps a test independent of whatever ran earlier in the same
  // process.
  void SetUp() override { usage_reset_for_test(); }
  void TearDown() override { usage_reset_for_test(); }
};

TEST_F(UsageTest, EachCallRoundsUpToWholeMinutes) {
  static const struct {
    uint32_t answered_ms;
    int32_t minutes;
  } cases[] = {{0, 0}, {1, 1}, {59999, 1}, {60000, 1}, {60001, 2}, {125000, 3}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Without this reset the cases would add up, since usage_add_answered accumulates.
    usage_reset_for_test();
    usage_add_answered(3, cases[i].answered_ms);
    EXPECT_EQ(usage_counters(3).day_minutes.load(), cases[i].minutes);
    EXPECT_EQ(usage_counters(3).month_minutes.load(), cases[i].minutes);
  }
  // Two calls of 1 second count 2 minutes; rounding their sum of 2 seconds would give 1.
  usage_reset_for_test();
  usage_add_answered(0, 1000);
  usage_add_answered(0, 1000);
  EXPECT_EQ(usage_counters(0).day_minutes.load(), 2) << "rounded per call, not over the sum";
}

TEST_F(UsageTest, OverALimitOnceUsedReachesIt) {
  usage_add_call(0);
  usage_add_answered(0, 120000);
  static const struct {
    ChannelLimits limits;
    bool over;
  } cases[] = {
      {{0, 0, 0}, false}, {{3, 0, 0}, false}, {{2, 0, 0}, true},  {{0, 2, 0}, true},
      {{0, 3, 0}, false}, {{0, 0, 1}, true},  {{0, 0, 2}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(usage_over_limit(0, cases[i].limits), cases[i].over);
  }
}

TEST_F(UsageTest, ANewDayRestartsTheDayCountersANewPeriodTheMonthOnes) {
  usage_move_to({20261218, 202612});
  usage_add_call(1);
  usage_add_answered(1, 60000);
  // The result tells whether the period changed; repeating the same one leaves the counters alone.
  EXPECT_FALSE(usage_move_to({20261218, 202612}));
  EXPECT_TRUE(usage_move_to({20261219, 202612}));
  EXPECT_EQ(usage_counters(1).day_minutes.load(), 0);
  EXPECT_EQ(usage_counters(1).day_calls.load(), 0);
  EXPECT_EQ(usage_counters(1).month_minutes.load(), 1);
  EXPECT_TRUE(usage_move_to({20270101, 202701}));
  EXPECT_EQ(usage_counters(1).month_minutes.load(), 0);
}

TEST_F(UsageTest, FileKeepsTheCountersOfItsPeriod) {
  usage_set_period({20261218, 202612});
  usage_add_call(0);
  usage_add_answered(1, 61000);
  // Channels count from 0 in the calls and from 1 in the text, so the 61000 ms added to channel 1
  // appear as "2=2".
  const std::string text = usage_file_text(2);
  EXPECT_EQ(text,
            "[Usage]\r\nDay=20261218\r\nMonth=202612\r\n[DayMinutes]\r\n1=0\r\n2=2\r\n"
            "[MonthMinutes]\r\n1=0\r\n2=2\r\n[DayCalls]\r\n1=1\r\n2=0\r\n");

  static const struct {
    UsagePeriod now;
    int32_t day_minutes, month_minutes, day_calls;
  } cases[] = {
      {{20261218, 202612}, 2, 2, 1},  // the same day: everything
      {{20261219, 202612}, 0, 2, 0},  // the next day: the month only
      {{20270102, 202701}, 0, 0, 0},  // another period: nothing
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    usage_reset_for_test();
    // The current period must be in place before reading, as the saved day and month are compared
    // with it.
    usage_set_period(cases[i].now);
    ASSERT_TRUE(usage_from_text(text, 2));
    EXPECT_EQ(usage_counters(1).day_minutes.load(), cases[i].day_minutes);
    EXPECT_EQ(usage_counters(1).month_minutes.load(), cases[i].month_minutes);
    EXPECT_EQ(usage_counters(0).day_calls.load(), cases[i].day_calls);
  }
}

TEST_F(UsageTest, TextWithoutAPeriodOrWithBadNumbersTakesNothingFromThem) {
  usage_set_period({20261218, 202612});
  EXPECT_FALSE(usage_from_text("", 2));
  EXPECT_FALSE(usage_from_text("[DayMinutes]\r\n1=5\r\n", 2));
  EXPECT_FALSE(usage_from_text("[Usage]\r\nDay=x\r\nMonth=202612\r\n", 2));
  // A malformed number costs its own entry and not the whole text: -4 and 7x leave 0, while the
  // calls entry is still taken.
  ASSERT_TRUE(usage_from_text(
      "[Usage]\r\nDay=20261218\r\nMonth=202612\r\n[DayMinutes]\r\n1=-4\r\n2=7x\r\n[DayCalls]\r\n1=3\r\n", 2));
  EXPECT_EQ(usage_counters(0).day_minutes.load(), 0);
  EXPECT_EQ(usage_counters(1).day_minutes.load(), 0);
  EXPECT_EQ(usage_counters(0).day_calls.load(), 3);
}

TEST_F(UsageTest, SavedFileIsReadBackWhole) {
  common::testing::TempDir dir;
  const std::string path = dir.file("sim-usage.ini");
  usage_set_period({20261218, 202612});
  usage_add_answered(0, 30000);
  ASSERT_TRUE(save_usage_file(path.c_str(), 1));
  // Clearing the counters means the minute found below can have come from the file alone. The same
  // day is set again because day counters of another day would be dropped.
  usage_reset_for_test();
  usage_set_period({20261218, 202612});
  ASSERT_TRUE(load_usage_file(path.c_str(), 1));
  EXPECT_EQ(usage_counters(0).day_minutes.load(), 1);
}

}  // namespace
}  // namespace tenvarix::simcare

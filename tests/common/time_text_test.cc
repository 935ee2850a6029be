/*
 * Checks the conversion of epoch seconds to calendar fields and the texts built from such times.
 * The first tests pass the seconds in, for picked dates and then against gmtime_r. The
 * LocalTimeTextTest cases call functions that take the current time and zone from their
 * surroundings, so each sets a FakeClock, and the fixture sets TZ before the test body runs.
 */
#include "common/time_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::FakeClock;

void expect_date(const CalendarTime& t, int year, int month, int day, int weekday) {
  EXPECT_EQ(t.year, year);
  EXPECT_EQ(t.month, month);
  EXPECT_EQ(t.day, day);
  EXPECT_EQ(t.weekday, weekday);
}

TEST(SplitEpochTime, KnownDates) {
  const struct {
    uint32_t seconds;
    int year, month, day, weekday, hour, minute, second;
  } cases[] = {
      {0, 1970, 1, 1, 4, 0, 0, 0},
      {951782400, 2000, 2, 29, 2, 0, 0, 0},
      {951868800, 2000, 3, 1, 3, 0, 0, 0},
      {1380906459, 2013, 10, 4, 5, 17, 7, 39},
      {4107456000u, 2100, 2, 28, 0, 0, 0, 0},
      {4107542400u, 2100, 3, 1, 1, 0, 0, 0},  // the four-year rule would say 29 Feb
      {4294967295u, 2106, 2, 7, 0, 6, 28, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const CalendarTime t = split_epoch_time(c.seconds);
    expect_date(t, c.year, c.month, c.day, c.weekday);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
  }
}

// The C library's own UTC calendar is the reference over the whole range.
TEST(SplitEpochTime, MatchesTheLibraryCalendarAcrossTheRange) {
  // Each step moves the time of day on by 1 h 0 min 7 s and the weekday by five, so about 9860
  // samples mix dates, weekdays and times.
  constexpr uint64_t kStep = 86400ull * 5 + 3607;  // drifts through times of day
  // The counter is 64 bits wide because a uint32_t could never exceed 0xFFFFFFFF and the loop
  // would not end.
  for (uint64_t s = 0; s <= 0xFFFFFFFFull; s += kStep) {
    const time_t t = static_cast<time_t>(s);
    tm ref{};
    gmtime_r(&t, &ref);
    const CalendarTime got = split_epoch_time(static_cast<uint32_t>(s));
    // tm_year counts from 1900 and tm_mon from 0. ASSERT ends the test at the first mismatch, with
    // the seconds printed.
    ASSERT_EQ(got.year, ref.tm_year + 1900) << s;
    ASSERT_EQ(got.month, ref.tm_mon + 1) << s;
    ASSERT_EQ(got.day, ref.tm_mday) << s;
    ASSERT_EQ(got.weekday, ref.tm_wday) << s;
    ASSERT_EQ(got.hour, ref.tm_hour) << s;
    ASSERT_EQ(got.minute, ref.tm_min) << s;
    ASSERT_EQ(got.second, ref.tm_sec) << s;
  }
}

TEST(FormatEpochTime, Text) {
  char buf[kTimeTextSize];
  EXPECT_STREQ(format_epoch_time(buf, 1380906459), "2013/10/04 17:07:39");
  EXPECT_STREQ(format_epoch_time(buf, 0), "1970/01/01 00:00:00");
}

class LocalTimeTextTest : public ::testing::Test {
 private:
  testing::ScopedTimeZone utc_{"UTC"};
};

TEST_F(LocalTimeTextTest, ClockAndLogTexts) {
  FakeClock clock(1380906459052);  // 2013-10-04 17:07:39.052 UTC
  char buf[kTimeTextSize];
  EXPECT_STREQ(format_clock_time(buf), "2013/10/04 17:07:39");
  EXPECT_STREQ(format_log_time(buf), "13/10/04 17:07:39");
  EXPECT_STREQ(format_log_time_ms(buf), "13/10/04 17:07:39.052 ");
  // Starting at -1 proves that the call writes ms: 1380906459052 % 1000 is 52.
  int ms = -1;
  const CalendarTime t = local_calendar_now(&ms);
  EXPECT_EQ(ms, 52);
  expect_date(t, 2013, 10, 4, 5);
}

TEST_F(LocalTimeTextTest, TimeZoneApplies) {
  // POSIX TZ signs run backwards: JST-9 is nine hours ahead of UTC, so 17:07:39 becomes 02:07:39
  // on the next day. tzset makes the C library take up the changed variable.
  setenv("TZ", "JST-9", 1);
  tzset();
  FakeClock clock(1380906459052);
  char buf[kTimeTextSize];
  EXPECT_STREQ(format_clock_time(buf), "2013/10/05 02:07:39");
}

}  // namespace
}  // namespace tenvarix::common

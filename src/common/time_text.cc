/*
 * Turns instants into calendar fields and those into text of a fixed layout. Local time runs from
 * utc_now_ms through localtime_r, so the time zone applies, while epoch seconds are split by
 * integer arithmetic alone. The formatters write into the caller's buffer and return it, so a call
 * can stand inside an expression.
 */
#include "common/time_text.h"

#include <cstdio>
#include <ctime>

#include "common/clock.h"

namespace tenvarix::common {
namespace {

constexpr uint32_t kSecondsPerDay = 86400;

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days, restricted to non-negative day counts). Unlike a
// four-year cycle it knows that 2100 is not a leap year.
void civil_from_days(uint32_t days, CalendarTime& out) {
  // Years are counted from 1 March, which puts the leap day last and lets one formula serve the
  // month lengths. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10: day 1, month 1, year
  // 369 + 1600 + 1 = 1970.
  const uint32_t z = days + 719468;  // days since 0000-03-01
  const uint32_t era = z / 146097;
  const uint32_t doe = z - era * 146097;                                       // [0, 146096]
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365], from 1 March
  const uint32_t mp = (5 * doy + 2) / 153;                                     // [0, 11], 0 = March
  out.day = static_cast<uint8_t>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<uint8_t>(mp < 10 ? mp + 3 : mp - 9);
  out.year = static_cast<uint16_t>(yoe + era * 400 + (out.month <= 2 ? 1 : 0));
}

}  // namespace

CalendarTime local_calendar_now(int* milliseconds) {
  const int64_t now = utc_now_ms();
  int64_t seconds = now / 1000;
  int64_t ms = now % 1000;
  // An instant of -1 ms divides to second 0 and remainder -1, and becomes second -1 with 999 ms.
  if (ms < 0) {  // floor division for instants before 1970
    ms += 1000;
    --seconds;
  }
  if (milliseconds != nullptr) *milliseconds = static_cast<int>(ms);
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  CalendarTime out{};
  out.year = static_cast<uint16_t>(local.tm_year + 1900);
  out.month = static_cast<uint8_t>(local.tm_mon + 1);
  out.day = static_cast<uint8_t>(local.tm_mday);
  out.weekday = static_cast<uint8_t>(local.tm_wday);
  out.hour = static_cast<uint8_t>(local.tm_hour);
  out.minute = static_cast<uint8_t>(local.tm_min);
  out.second = static_cast<uint8_t>(local.tm_sec);
  return out;
}

char* format_clock_time(char* buf) {
  const CalendarTime t = local_calendar_now(nullptr);
  snprintf(buf, kTimeTextSize, "%.4i/%.2i/%.2i %.2i:%.2i:%.2i", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

char* format_log_time(char* buf) {
  const CalendarTime t = local_calendar_now(nullptr);
  // The years 2000 to 2099 come out as 00 to 99.
  snprintf(buf, kTimeTextSize, "%.2i/%.2i/%.2i %.2i:%.2i:%.2i", t.year - 2000, t.month, t.day, t.hour, t.minute,
           t.second);
  return buf;
}

char* format_log_time_ms(char* buf) {
  int ms = 0;
  const CalendarTime t = local_calendar_now(&ms);
  snprintf(buf, kTimeTextSize, "%.2i/%.2i/%.2i %.2i:%.2i:%.2i.%.3i ", t.year - 2000, t.month, t.day, t.hour, t.minute,
           t.second, ms);
  return buf;
}

CalendarTime split_epoch_time(uint32_t seconds) {
  CalendarTime out{};
  out.second = static_cast<uint8_t>(seconds % 60);
  out.minute = static_cast<uint8_t>(seconds / 60 % 60);
  out.hour = static_cast<uint8_t>(seconds / 3600 % 24);
  // At most 49710 days, a date in 2106, so the sums in civil_from_days cannot overflow.
  const uint32_t days = seconds / kSecondsPerDay;
  // Day 0 gives 4, and day 3 gives 0, a Sunday.
  out.weekday = static_cast<uint8_t>((days + 4) % 7);  // 1970-01-01 was a Thursday
  civil_from_days(days, out);
  return out;
}

char* format_epoch_time(char* buf, uint32_t seconds) {
  const CalendarTime t = split_epoch_time(seconds);
  snprintf(buf, kTimeTextSize, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

}  // namespace tenvarix::common

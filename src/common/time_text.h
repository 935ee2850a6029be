// Time-stamp texts used by the logs, the views and the CDR files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::common {

struct CalendarTime {
  uint16_t year;
  uint8_t month;    // 1..12
  uint8_t day;      // 1..31
  uint8_t weekday;  // 0 Sunday .. 6 Saturday
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

// Buffers passed to the format_* functions hold at least this many bytes.
constexpr size_t kTimeTextSize = 32;

// Local calendar time of utc_now_ms() (TZ applies), with its milliseconds.
CalendarTime local_calendar_now(int* milliseconds);

// "%0.4i/%0.2i/%0.2i %0.2i:%0.2i:%0.2i", local time. Returns buf.
char* format_clock_time(char* buf);
// Same with a two-digit year.
char* format_log_time(char* buf);
// Two-digit year, then ".%0.3i " (milliseconds and a trailing blank).
char* format_log_time_ms(char* buf);

// Calendar of a 32-bit second count since 1970-01-01 00:00:00, no time zone.
// Exact for every 32-bit value (2100 is not a leap year).
CalendarTime split_epoch_time(uint32_t seconds);
// "%04d/%02d/%02d %02d:%02d:%02d" of split_epoch_time. Returns buf.
char* format_epoch_time(char* buf, uint32_t seconds);

}  // namespace tenvarix::common

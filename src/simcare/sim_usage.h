// What each channel's SIM has used: answered minutes (each call rounded up to
// whole minutes) today and in the current month, and calls placed today.
// Days and months are the host's local ones; the month starts on ResetDay.
//
// Written by the SIP server thread only; the counters are atomics so that the
// console and /metrics read them from their own threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "channels/channel_table.h"
#include "simcare/simcare_settings.h"

namespace tenvarix::simcare {

struct UsageCounters {
  std::atomic<int32_t> day_minutes{0};
  std::atomic<int32_t> month_minutes{0};
  std::atomic<int32_t> day_calls{0};
};

// The local day as yyyymmdd and the month counters' period as yyyymm: the
// month whose ResetDay is the last one on or before the day.
struct UsagePeriod {
  int32_t day = 0;
  int32_t month = 0;
  bool operator==(const UsagePeriod&) const = default;
};

// The period that the local time `utc_ms` falls in.
UsagePeriod usage_period_at(int64_t utc_ms, int32_t reset_day);
// The period of a local date (tests, and the file's check).
UsagePeriod usage_period_of(int year, int month, int day, int32_t reset_day);

UsageCounters& usage_counters(int index);
// The period the counters belong to.
UsagePeriod usage_period();
// Moves the counters to `now`: the day ones restart on a new day, the month
// ones on a new period. Returns true when anything restarted.
bool usage_move_to(const UsagePeriod& now);
// Sets the period without touching the counters (the file's load).
void usage_set_period(const UsagePeriod& period);

// Adds one placed call, or the minutes of an answered call of `answered_ms`
// (rounded up to whole minutes; 0 ms adds nothing).
void usage_add_call(int index);
void usage_add_answered(int index, uint32_t answered_ms);

// Whether a limit of the channel is reached: used >= limit for a limit > 0.
bool usage_over_limit(int index, const ChannelLimits& limits);

// Every counter to 0 and no period (tests).
void usage_reset_for_test();

}  // namespace tenvarix::simcare

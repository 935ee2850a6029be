#include "simcare/sim_usage.h"

#include <ctime>

namespace tenvarix::simcare {
namespace {

constexpr uint32_t kMinuteMs = 60000;

UsageCounters g_usage[channels::kMaxChannels];
// Only the SIP server thread moves it; atomics for the readers' view.
std::atomic<int32_t> g_day{0};
std::atomic<int32_t> g_month{0};

bool valid(int index) { return index >= 0 && index < channels::kMaxChannels; }

// A limit of 0 or less means no limit; a limit of 60 is reached at 60, not at 61.
bool reached(int32_t used, int32_t limit) { return limit > 0 && used >= limit; }

}  // namespace

// A month is named after the calendar month in which its reset day fell. With reset_day 10, 5
// March 2024 gives day 20240305 and month 202402, and 5 January 2024 gives month 202312.
UsagePeriod usage_period_of(int year, int month, int day, int32_t reset_day) {
  UsagePeriod p;
  p.day = year * 10000 + month * 100 + day;
  if (day >= reset_day) {
    p.month = year * 100 + month;
  } else {
    p.month = month == 1 ? (year - 1) * 100 + 12 : year * 100 + month - 1;
  }
  return p;
}

UsagePeriod usage_period_at(int64_t utc_ms, int32_t reset_day) {
  const time_t seconds = static_cast<time_t>(utc_ms / 1000);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  return usage_period_of(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, reset_day);
}

// An index out of range yields channel 0's counters, so the caller has to check it first, as
// channel_care does.
UsageCounters& usage_counters(int index) { return g_usage[valid(index) ? index : 0]; }

UsagePeriod usage_period() { return {g_day.load(std::memory_order_relaxed), g_month.load(std::memory_order_relaxed)}; }

bool usage_move_to(const UsagePeriod& now) {
  const UsagePeriod was = usage_period();
  // Day and month are judged apart: at a midnight within a billing month only the day counters
  // restart.
  const bool new_day = now.day != was.day;
  const bool new_month = now.month != was.month;
  if (!new_day && !new_month) return false;
  for (UsageCounters& c : g_usage) {
    if (new_day) {
      c.day_minutes.store(0, std::memory_order_relaxed);
      c.day_calls.store(0, std::memory_order_relaxed);
    }
    if (new_month) c.month_minutes.store(0, std::memory_order_relaxed);
  }
  usage_set_period(now);
  return true;
}

void usage_set_period(const UsagePeriod& period) {
  g_day.store(period.day, std::memory_order_relaxed);
  g_month.store(period.month, std::memory_order_relaxed);
}

void usage_add_call(int index) {
  if (!valid(index)) return;
  g_usage[index].day_calls.fetch_add(1, std::memory_order_relaxed);
}

// A call of 60000 ms counts as 1 minute and one of 61000 ms as 2; a call of 0 ms adds nothing.
void usage_add_answered(int index, uint32_t answered_ms) {
  if (!valid(index) || answered_ms == 0) return;
  // Operators' plans bill every begun minute.
  const int32_t minutes = static_cast<int32_t>((answered_ms + kMinuteMs - 1) / kMinuteMs);
  g_usage[index].day_minutes.fetch_add(minutes, std::memory_order_relaxed);
  g_usage[index].month_minutes.fetch_add(minutes, std::memory_order_relaxed);
}

bool usage_over_limit(int index, const ChannelLimits& limits) {
  if (!valid(index)) return false;
  const UsageCounters& c = g_usage[index];
  return reached(c.day_minutes.load(std::memory_order_relaxed), limits.day_minutes) ||
         reached(c.month_minutes.load(std::memory_order_relaxed), limits.month_minutes) ||
         reached(c.day_calls.load(std::memory_order_relaxed), limits.day_calls);
}

void usage_reset_for_test() {
  for (UsageCounters& c : g_usage) {
    c.day_minutes.store(0);
    c.month_minutes.store(0);
    c.day_calls.store(0);
  }
  usage_set_period({});
}

}  // namespace tenvarix::simcare

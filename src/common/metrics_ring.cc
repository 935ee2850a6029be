#include "common/metrics_ring.h"

#include <mutex>

#include "common/metrics.h"

namespace tenvarix::common {
namespace {

struct Ring {
  bool started = false;
  int64_t started_ms = 0;
  int64_t current_start_ms = 0;
  ChartCounts at_current_start;  // the counters when the minute in progress began
  ChartMinute minutes[kChartMinutes];
  int first = 0;  // oldest closed minute
  int count = 0;
};

std::mutex g_lock;  // guards g_ring
Ring g_ring;

ChartCounts read_counters() {
  return {metrics_value(Counter::kInvitesRouted), metrics_value(Counter::kCallsAnswered),
          metrics_value(Counter::kAllBusy), metrics_value(Counter::kCallsFailed),
          metrics_value(Counter::kCdrWriteFailures)};
}

ChartCounts minus(const ChartCounts& a, const ChartCounts& b) {
  return {a.routed - b.routed, a.answered - b.answered, a.all_busy - b.all_busy, a.failed - b.failed,
          a.cdr_write_failures - b.cdr_write_failures};
}

int64_t minute_of(int64_t ms) {
  const int64_t minute = ms / kChartMinuteMs * kChartMinuteMs;
  return minute > ms ? minute - kChartMinuteMs : minute;  // floor for times before 1970 too
}

void push(Ring& ring, const ChartMinute& minute) {
  if (ring.count < kChartMinutes) {
    ring.minutes[(ring.first + ring.count) % kChartMinutes] = minute;
    ++ring.count;
    return;
  }
  ring.minutes[ring.first] = minute;
  ring.first = (ring.first + 1) % kChartMinutes;
}

void sample_locked(Ring& ring, int64_t now_ms) {
  const int64_t now_minute = minute_of(now_ms);
  if (!ring.started) {
    // From 0, not from the counters now: what was counted before the first
    // look belongs to the first minute, so the minutes sum to the counters.
    ring = Ring{};
    ring.started = true;
    ring.started_ms = now_ms;
    ring.current_start_ms = now_minute;
    return;
  }
  if (now_minute <= ring.current_start_ms) return;
  const ChartCounts now = read_counters();
  push(ring, {ring.current_start_ms, minus(now, ring.at_current_start)});
  // Quiet minutes in between are there with zeros; more than an hour of
  // them only ever shows the last hour's.
  int64_t next = ring.current_start_ms + kChartMinuteMs;
  if (now_minute - next > kChartMinutes * kChartMinuteMs) next = now_minute - kChartMinutes * kChartMinuteMs;
  for (; next < now_minute; next += kChartMinuteMs) push(ring, {next, {}});
  ring.at_current_start = now;
  ring.current_start_ms = now_minute;
}

}  // namespace

void chart_sample(int64_t now_ms) {
  std::lock_guard<std::mutex> hold(g_lock);
  sample_locked(g_ring, now_ms);
}

ChartCounts chart_last_hour(const ChartHistory& history) {
  ChartCounts sum = history.current.counts;
  // The minute in progress and the closed ones that end within the hour.
  const int first = history.minute_count > kChartMinutes - 1 ? history.minute_count - (kChartMinutes - 1) : 0;
  for (int i = first; i < history.minute_count; ++i) {
    const ChartCounts& c = history.minutes[i].counts;
    sum.routed += c.routed;
    sum.answered += c.answered;
    sum.all_busy += c.all_busy;
    sum.failed += c.failed;
    sum.cdr_write_failures += c.cdr_write_failures;
  }
  return sum;
}

ChartHistory chart_history(int64_t now_ms) {
  ChartHistory history;
  std::lock_guard<std::mutex> hold(g_lock);
  sample_locked(g_ring, now_ms);
  history.started_ms = g_ring.started_ms;
  history.since_start = read_counters();
  history.minute_count = g_ring.count;
  for (int i = 0; i < g_ring.count; ++i) history.minutes[i] = g_ring.minutes[(g_ring.first + i) % kChartMinutes];
  history.current = {g_ring.current_start_ms, minus(history.since_start, g_ring.at_current_start)};
  return history;
}

void chart_reset_for_test() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_ring = Ring{};
}

}  // namespace tenvarix::common

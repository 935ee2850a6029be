// The call counters per minute over the last hour, for the console's charts.
// Sampled from the metrics counters (metrics.h), never counted apart, so that
// the minutes and the minute in progress add up to what /metrics says.
//
// Threads: any thread samples and reads; the ring sits behind one short lock
// that no one holds while sending or waiting. The SIP path never touches it.
#pragma once

#include <cstdint>

namespace tenvarix::common {

constexpr int kChartMinutes = 60;
constexpr int64_t kChartMinuteMs = 60000;

struct ChartCounts {
  uint64_t routed = 0;              // Counter::kInvitesRouted
  uint64_t answered = 0;            // Counter::kCallsAnswered
  uint64_t all_busy = 0;            // Counter::kAllBusy
  uint64_t failed = 0;              // Counter::kCallsFailed
  uint64_t cdr_write_failures = 0;  // Counter::kCdrWriteFailures: for the problems list, not charted
};

struct ChartMinute {
  int64_t start_ms = 0;  // a whole UTC minute
  ChartCounts counts;
};

struct ChartHistory {
  int64_t started_ms = 0;   // the first sample; the counters began before it, at start-up
  ChartCounts since_start;  // the counters as read now
  int minute_count = 0;
  ChartMinute minutes[kChartMinutes];  // closed minutes, oldest first, one per minute without a gap
  ChartMinute current;                 // the minute in progress, so far
};

// Closes the minutes that ended before `now_ms`. Counts made since the last
// sample land in the minute that was in progress then, so a sampler looks
// at least once a minute (the console looks every second). A clock that
// went back leaves the minutes as they are until it passes them again.
void chart_sample(int64_t now_ms);
// Samples at `now_ms`, then copies the ring out.
ChartHistory chart_history(int64_t now_ms);

// The minute in progress and the 59 closed minutes before it.
ChartCounts chart_last_hour(const ChartHistory& history);

// Forgets every minute; the next sample starts the ring again (tests).
void chart_reset_for_test();

}  // namespace tenvarix::common

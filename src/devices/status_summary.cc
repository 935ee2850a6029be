#include "devices/status_summary.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/file_appender.h"
#include "common/time_text.h"
#include "common/views.h"
#include "routing/channel_table.h"
#include "sipmsg/text_copy.h"
#include "sipmsg/text_search.h"

namespace tenvarix::devices {
namespace {

constexpr int kSummaryStatusPart = 2;

// The SIP server and the poller thread both recount; the lock keeps the
// compare-and-show of one from interleaving with the other's, so the status
// bar and the statistics file never go back to an older count. It is held
// over one short append to the statistics file, never over a send or a wait.
std::mutex summary_lock;
StatusCounts last_shown;  // guarded by summary_lock

// What the last recount saw: the table's state generation and channel_count.
// Written under summary_lock, read without it for the quick "nothing
// changed" test that every SIP datagram makes.
constexpr uint64_t kNeverCounted = UINT64_MAX;
std::atomic<uint64_t> counted_generation{kNeverCounted};
std::atomic<int> counted_total{0};

bool unchanged_since_last_count(uint64_t generation, int total) {
  return counted_generation.load(std::memory_order_acquire) == generation &&
         counted_total.load(std::memory_order_relaxed) == total;
}

bool contains_either(const char* text, const char* upper, const char* lower) {
  return sipmsg::find_text(text, upper) != nullptr || sipmsg::find_text(text, lower) != nullptr;
}

}  // namespace

void count_state_text(const char* state_text, StatusCounts& counts) {
  if (contains_either(state_text, "IDLE/1", "idle/1")) {
    ++counts.idle;
  } else if (contains_either(state_text, "LISTEN", "listen")) {
    ++counts.listen;
  } else if (contains_either(state_text, "RING", "ring")) {
    ++counts.ring;
  } else if (contains_either(state_text, "DIAL", "dial")) {
    ++counts.dial;
  } else if (contains_either(state_text, "END", "end")) {
    ++counts.end;
  } else if (sipmsg::find_text(state_text, "OFF") != nullptr) {
    ++counts.off;
  } else {
    ++counts.other;
  }
}

StatusCounts count_channel_states() {
  StatusCounts counts;
  const int total = routing::channel_count();
  for (int i = 0; i < total; ++i) {
    char state[routing::kStateTextMax + 2];
    routing::channel_copy_state_text(i, state, sizeof state);
    count_state_text(state, counts);
  }
  counts.busy = total - counts.idle;
  return counts;
}

size_t format_status_summary(char* out, int total, const StatusCounts& counts) {
  return sipmsg::format_len(out, kSummaryTextSize,
                            "total:%d,idle:%d,busy:%d,dial:%d,ring:%d,listen:%d,end:%d,OFF:%d,unk:%d",
                            total, counts.idle, counts.busy, counts.dial, counts.ring,
                            counts.listen, counts.end, counts.off, counts.other);
}

void update_status_summary() {
  const int total = routing::channel_count();
  if (total <= 0) return;
  // Read before the recount: a state set during it bumps the generation
  // again, so the next call counts once more.
  const uint64_t generation = routing::channel_state_generation();
  if (unchanged_since_last_count(generation, total)) return;
  std::lock_guard<std::mutex> guard(summary_lock);
  const StatusCounts counts = count_channel_states();
  counted_total.store(total, std::memory_order_relaxed);
  counted_generation.store(generation, std::memory_order_release);
  if (counts == last_shown) return;
  last_shown = counts;

  char summary[kSummaryTextSize];
  format_status_summary(summary, total, counts);
  common::status_bar_text(kSummaryStatusPart, summary);
  char now[common::kTimeTextSize];
  common::stats_append("[%s] %s.", common::format_log_time(now), summary);
}

void status_summary_reset_for_test() {
  std::lock_guard<std::mutex> guard(summary_lock);
  last_shown = StatusCounts{};
  counted_generation.store(kNeverCounted);
}

}  // namespace tenvarix::devices

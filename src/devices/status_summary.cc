#include "devices/status_summary.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <mutex>

#include "channels/channel_table.h"
#include "channels/state_kind.h"
#include "common/bounded_copy.h"
#include "common/file_appender.h"
#include "common/time_text.h"
#include "common/views.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::devices {
namespace {

constexpr int kSummaryStatusPart = 2;
constexpr size_t kIntDigitsMax = 11;  // "-2147483648"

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

void add_kind(StatusCounts& counts, channels::StateKind kind, int32_t n) {
  switch (kind) {
    case channels::StateKind::kIdle:
      counts.idle += n;
      break;
    case channels::StateKind::kListen:
      counts.listen += n;
      break;
    case channels::StateKind::kRing:
      counts.ring += n;
      break;
    case channels::StateKind::kDial:
      counts.dial += n;
      break;
    case channels::StateKind::kEnd:
      counts.end += n;
      break;
    case channels::StateKind::kOff:
      counts.off += n;
      break;
    case channels::StateKind::kOther:
      counts.other += n;
      break;
  }
}

}  // namespace

StatusCounts count_channel_states() {
  StatusCounts counts;
  const int total = channels::channel_count();
  // The table keeps the counts by kind as states are set; no text is read.
  const channels::StateKindCounts kinds = channels::channel_state_kind_counts(total);
  for (int k = 0; k < channels::kStateKindCount; ++k) {
    add_kind(counts, static_cast<channels::StateKind>(k), kinds.of[k]);
  }
  counts.busy = total - counts.idle;
  return counts;
}

size_t format_status_summary(char* out, int total, const StatusCounts& counts) {
  // Written piece by piece rather than through vsnprintf: this runs after
  // every count change, several times per call, and formatting nine numbers
  // was most of its cost. The text is that of
  // "total:%d,idle:%d,busy:%d,dial:%d,ring:%d,listen:%d,end:%d,OFF:%d,unk:%d".
  const struct {
    const char* label;
    int32_t value;
  } fields[] = {{"total:", total},       {",idle:", counts.idle}, {",busy:", counts.busy},
                {",dial:", counts.dial}, {",ring:", counts.ring}, {",listen:", counts.listen},
                {",end:", counts.end},   {",OFF:", counts.off},   {",unk:", counts.other}};
  sipmsg::TextWriter text(out, kSummaryTextSize);
  for (const auto& field : fields) {
    char digits[kIntDigitsMax];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, field.value);
    text.append(field.label);
    text.append(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  }
  return text.length();
}

void update_status_summary() {
  const int total = channels::channel_count();
  if (total <= 0) return;
  // Read before the recount: a state set during it bumps the generation
  // again, so the next call counts once more.
  const uint64_t generation = channels::channel_state_generation();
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
  // The time text is a vfprintf of its own: not made for a file that is off.
  if (!common::stats_enabled()) return;
  char now[common::kTimeTextSize];
  common::stats_append("[%s] %s.", common::format_log_time(now), summary);
}

void status_summary_reset_for_test() {
  std::lock_guard<std::mutex> guard(summary_lock);
  last_shown = StatusCounts{};
  counted_generation.store(kNeverCounted);
}

}  // namespace tenvarix::devices

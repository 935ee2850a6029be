#include "simcare/sim_care.h"

#include <atomic>
#include <cstring>

#include "common/app_paths.h"
#include "common/clock.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "simcare/channel_quality.h"
#include "simcare/quarantine_file.h"
#include "simcare/sim_usage.h"
#include "simcare/sim_usage_file.h"
#include "simcare/simcare_settings.h"
#include "sipmsg/text_search.h"

namespace tenvarix::simcare {
namespace {

constexpr uint32_t kTickStepMs = 1000;   // how often the timed work runs
constexpr uint32_t kSaveStepMs = 60000;  // sim-usage.ini at most once a minute
constexpr uint32_t kMinuteMs = 60000;
constexpr uint32_t kSecondMs = 1000;
constexpr size_t kStatusCodeAt = 8;  // "SIP/2.0 " before the three digits

// The call a channel carries, as far as its steps have been seen. SIP
// server thread only.
struct CallTrack {
  bool open = false;
  bool answered = false;
  bool rang = false;
  uint32_t invite_tick = 0;
  uint32_t answer_tick = 0;
};

struct Quarantine {
  std::atomic<uint8_t> on{0};
  std::atomic<uint32_t> end_tick{0};
  std::atomic<int64_t> end_utc_ms{0};  // the same end on the wall clock, for quarantine.ini
  std::atomic<int32_t> failures_in_row{0};
};

CallTrack g_calls[channels::kMaxChannels];
Quarantine g_quarantine[channels::kMaxChannels];
std::atomic<int32_t> g_quarantined{0};  // channels quarantined now
// Published after the settings: a reader on another thread that sees it
// non-zero sees the settings too.
std::atomic<int> g_count{0};
uint32_t g_next_tick = 0;
uint32_t g_last_save = 0;
bool g_dirty = false;
char g_usage_path[common::kPathMax] = "";
// quarantine.ini, kept only while FailLimit is set (empty path otherwise). A
// quarantine that begins or ends is written at the next tick; a run of
// failures that grew, at most once a minute; all of it at the stop.
char g_quarantine_path[common::kPathMax] = "";
std::atomic<bool> g_quarantine_changed{false};  // the console's thread ends quarantines too
bool g_failures_changed = false;
uint32_t g_last_quarantine_save = 0;

bool valid(int index) { return index >= 0 && index < g_count.load(std::memory_order_acquire); }

// "SIP/2.0 486 Busy Here" is read as 4, 48, 486. A text that is too short or has a non-digit there
// gives 0, which note_response_relayed ignores.
int status_code(const char* text) {
  if (std::strlen(text) < kStatusCodeAt + 3) return 0;
  int code = 0;
  for (size_t i = kStatusCodeAt; i < kStatusCodeAt + 3; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

// Whether the CSeq line names `method`: the word after the number, up to the CR.
bool cseq_is(const char* text, const char* method) {
  const char* header = sipmsg::find_text(text, "\r\nCSeq:");
  if (header == nullptr) return false;
  // Skipping the leading CR LF lets strchr find the CR that ends this line; from header itself it
  // would find the one in front, and no method could match.
  const char* line_end = std::strchr(header + 2, '\r');
  const char* found = sipmsg::find_text(header + 2, method);
  return found != nullptr && (line_end == nullptr || found < line_end);
}

// Codes after which the call may as well go to another channel: the channel
// or its network failed, or nobody answered.
bool is_failure_code(int code) { return code == 408 || code == 480 || (code >= 500 && code <= 599); }

void check_limits(int index) {
  const SimCareSettings& s = simcare_settings();
  if (!s.limits_on) return;
  (void)channels::set_channel_passed_over(index, channels::kPassOverLimit, usage_over_limit(index, s.limits[index]));
}

// False when the channel is quarantined already.
bool quarantine_for(int index, uint32_t length_ms) {
  Quarantine& q = g_quarantine[index];
  uint8_t off = 0;
  if (!q.on.compare_exchange_strong(off, 1)) return false;
  q.end_tick.store(common::tick_ms() + length_ms, std::memory_order_relaxed);
  q.end_utc_ms.store(common::utc_now_ms() + length_ms, std::memory_order_relaxed);
  g_quarantined.fetch_add(1);
  (void)channels::set_channel_passed_over(index, channels::kPassOverQuarantine, true);
  g_quarantine_changed.store(true);
  return true;
}

void begin_quarantine(int index, int32_t failures) {
  const uint32_t minutes = static_cast<uint32_t>(simcare_settings().quarantine_minutes);
  if (quarantine_for(index, minutes * kMinuteMs)) {
    common::log_event(" CH-%d quarantined (%d failures)", index + 1, failures);
  }
}

// False when another thread ended it first.
bool finish_quarantine(int index) {
  Quarantine& q = g_quarantine[index];
  uint8_t on = 1;
  if (!q.on.compare_exchange_strong(on, 0)) return false;
  q.failures_in_row.store(0, std::memory_order_relaxed);
  g_quarantined.fetch_sub(1);
  (void)channels::set_channel_passed_over(index, channels::kPassOverQuarantine, false);
  g_quarantine_changed.store(true);
  common::log_event(" CH-%d back from quarantine", index + 1);
  return true;
}

void save_quarantines(uint32_t now) {
  static QuarantineEntry entries[channels::kMaxChannels];
  const int count = g_count.load();
  for (int i = 0; i < count; ++i) {
    const Quarantine& q = g_quarantine[i];
    entries[i].quarantined = q.on.load() != 0;
    entries[i].end_utc_s = q.end_utc_ms.load(std::memory_order_relaxed) / static_cast<int64_t>(kSecondMs);
    entries[i].failures_in_row = q.failures_in_row.load(std::memory_order_relaxed);
  }
  g_last_quarantine_save = now;
  g_failures_changed = false;
  g_quarantine_changed.store(false);
  if (!save_quarantine_file(g_quarantine_path, entries, count)) g_quarantine_changed.store(true);
}

// At the start: the quarantines of the last run go on for the time they had
// left (at most QuarantineMinutes, should that have been made shorter), and
// the runs of failures count on.
void restore_quarantines(int count) {
  static QuarantineEntry entries[channels::kMaxChannels];
  common::path_join(g_quarantine_path, sizeof g_quarantine_path, common::app_paths().exe_dir, "quarantine.ini");
  if (!load_quarantine_file(g_quarantine_path, entries, count)) return;
  const int64_t now_ms = common::utc_now_ms();
  const int64_t longest_ms = static_cast<int64_t>(simcare_settings().quarantine_minutes) * kMinuteMs;
  for (int i = 0; i < count; ++i) {
    const QuarantineEntry& e = entries[i];
    const int64_t left_ms = e.end_utc_s * static_cast<int64_t>(kSecondMs) - now_ms;
    if (e.quarantined && left_ms > 0) {
      g_quarantine[i].failures_in_row.store(e.failures_in_row, std::memory_order_relaxed);
      (void)quarantine_for(i, static_cast<uint32_t>(left_ms < longest_ms ? left_ms : longest_ms));
      common::log_event(" CH-%d quarantined (%d failures), kept over the restart", i + 1, e.failures_in_row);
    } else if (!e.quarantined) {
      g_quarantine[i].failures_in_row.store(e.failures_in_row, std::memory_order_relaxed);
    }
  }
}

void count_outcome(int index, bool failed) {
  Quarantine& q = g_quarantine[index];
  if (!failed) {
    if (q.failures_in_row.exchange(0, std::memory_order_relaxed) != 0) g_failures_changed = true;
    return;
  }
  const int32_t run = q.failures_in_row.fetch_add(1, std::memory_order_relaxed) + 1;
  g_failures_changed = true;
  const int32_t limit = simcare_settings().fail_limit;
  if (limit > 0 && run >= limit) begin_quarantine(index, run);
}

void end_answered_call(int index, uint32_t now) {
  CallTrack& call = g_calls[index];
  const uint32_t answered_ms = static_cast<uint32_t>(
      common::tick_diff(now, call.answer_tick) > 0 ? common::tick_diff(now, call.answer_tick) : 0);
  call.open = false;
  usage_add_answered(index, answered_ms);
  quality_add_answered_time(index, common::utc_now_ms(), answered_ms);
  const uint32_t short_ms = static_cast<uint32_t>(simcare_settings().short_seconds) * kSecondMs;
  count_outcome(index, answered_ms < short_ms);
  g_dirty = true;
  check_limits(index);
}

void note_invite_response(int index, int code, uint32_t now) {
  CallTrack& call = g_calls[index];
  if (!call.open || call.answered) return;
  if ((code == 180 || code == 183) && !call.rang) {
    call.rang = true;
    quality_add_pdd(index, common::utc_now_ms(), static_cast<uint32_t>(common::tick_diff(now, call.invite_tick)));
    return;
  }
  if (code >= 200 && code <= 299) {
    call.answered = true;
    call.answer_tick = now;
    common::metrics_count(common::Counter::kCallsAnswered);
    quality_add_answer(index, common::utc_now_ms());
    return;
  }
  if (code >= 300) {
    call.open = false;
    common::metrics_count(common::Counter::kCallsFailed);
    count_outcome(index, is_failure_code(code));
  }
}

void move_period() {
  const UsagePeriod now = usage_period_at(common::utc_now_ms(), simcare_settings().reset_day);
  if (now.day == 0 || !usage_move_to(now)) return;
  g_dirty = true;
  // Counters back at zero may put a channel under its limit again, so each mark is worked out
  // anew.
  for (int i = 0; i < g_count.load(); ++i) check_limits(i);
}

void end_due_quarantines(uint32_t now) {
  if (g_quarantined.load() == 0) return;
  for (int i = 0; i < g_count.load(); ++i) {
    const Quarantine& q = g_quarantine[i];
    if (q.on.load() != 0 && common::tick_diff(now, q.end_tick.load(std::memory_order_relaxed)) >= 0) {
      (void)finish_quarantine(i);
    }
  }
}

void save_usage(uint32_t now) {
  g_dirty = false;
  // Moved on even when the write fails, so retries keep the same spacing as ordinary saves.
  g_last_save = now;
  if (!save_usage_file(g_usage_path, g_count.load())) g_dirty = true;  // tried again a minute later
}

}  // namespace

void start_sim_care(int count) {
  const int used = count < 0 ? 0 : (count > channels::kMaxChannels ? channels::kMaxChannels : count);
  load_simcare_settings(used);
  g_count.store(used, std::memory_order_release);
  const SimCareSettings& s = simcare_settings();
  const uint32_t now = common::tick_ms();
  g_next_tick = now;
  g_last_save = now;
  usage_set_period(usage_period_at(common::utc_now_ms(), s.reset_day));
  g_last_quarantine_save = now;
  if (s.fail_limit > 0) restore_quarantines(used);
  if (!s.limits_on) return;
  common::path_join(g_usage_path, sizeof g_usage_path, common::app_paths().exe_dir, "sim-usage.ini");
  (void)load_usage_file(g_usage_path, used);
  for (int i = 0; i < g_count.load(); ++i) check_limits(i);
}

void stop_sim_care() {
  if (simcare_settings().fail_limit > 0 && g_quarantine_path[0] != '\0') save_quarantines(common::tick_ms());
  if (!simcare_settings().limits_on || g_usage_path[0] == '\0') return;
  save_usage(common::tick_ms());
}

void sim_care_reloaded(int count) {
  const int used = count < 0 ? 0 : (count > channels::kMaxChannels ? channels::kMaxChannels : count);
  g_count.store(used, std::memory_order_release);
  const SimCareSettings& s = simcare_settings();
  if (s.fail_limit > 0 && g_quarantine_path[0] == '\0') {
    common::path_join(g_quarantine_path, sizeof g_quarantine_path, common::app_paths().exe_dir, "quarantine.ini");
  }
  if (s.limits_on && g_usage_path[0] == '\0') {
    common::path_join(g_usage_path, sizeof g_usage_path, common::app_paths().exe_dir, "sim-usage.ini");
  }
  for (int i = 0; i < used; ++i) {
    if (s.limits_on) {
      check_limits(i);
    } else {
      (void)channels::set_channel_passed_over(i, channels::kPassOverLimit, false);
    }
  }
}

void note_call_placed(int index) {
  if (!valid(index)) return;
  const uint32_t now = common::tick_ms();
  g_calls[index] = CallTrack{.open = true, .invite_tick = now};
  usage_add_call(index);
  quality_add_attempt(index, common::utc_now_ms());
  g_dirty = true;
  // With a limit of 10 calls a day, the tenth call reaches it as it is placed, so the mark is set
  // before an eleventh is routed.
  check_limits(index);
}

void note_response_relayed(int index, const char* text, channels::ForwardDirection direction) {
  if (!valid(index) || text == nullptr || !g_calls[index].open) return;
  const int code = status_code(text);
  if (code == 0) return;
  const uint32_t now = common::tick_ms();
  // Either side may hang up: the answer to a BYE ends the call whichever
  // way it goes; the INVITE's answers come from the device only.
  if (code == 200 && cseq_is(text, "BYE")) {
    // A BYE answered before any 2xx was seen leaves the call open, for the device's report to
    // close.
    if (g_calls[index].answered) end_answered_call(index, now);
    return;
  }
  if (direction == channels::ForwardDirection::kTowardsCaller && cseq_is(text, "INVITE")) {
    note_invite_response(index, code, now);
  }
}

void note_channel_reported(int index) {
  if (!valid(index) || !g_calls[index].open) return;
  if (channels::channel_record(index).idle.load(std::memory_order_relaxed) != 1) return;
  // The device's end report: the call is over, however it ended.
  if (g_calls[index].answered) {
    end_answered_call(index, common::tick_ms());
    return;
  }
  // Still open and unanswered means that no final answer was seen, since a code of 300 or above
  // would have closed the call.
  g_calls[index].open = false;
  count_outcome(index, true);
}

void sim_care_tick() {
  const uint32_t now = common::tick_ms();
  if (common::tick_diff(now, g_next_tick) < 0) return;
  g_next_tick = now + kTickStepMs;
  move_period();
  end_due_quarantines(now);
  if (g_quarantine_path[0] != '\0' &&
      (g_quarantine_changed.load() ||
       (g_failures_changed && common::tick_diff(now, g_last_quarantine_save) >= static_cast<int32_t>(kSaveStepMs)))) {
    save_quarantines(now);
  }
  if (g_dirty && simcare_settings().limits_on &&
      common::tick_diff(now, g_last_save) >= static_cast<int32_t>(kSaveStepMs)) {
    save_usage(now);
  }
}

int sim_care_channel_count() { return g_count.load(std::memory_order_acquire); }

bool end_quarantine(int index) { return valid(index) && finish_quarantine(index); }

ChannelCare channel_care(int index) {
  ChannelCare care;
  if (!valid(index)) return care;
  const UsageCounters& u = usage_counters(index);
  care.day_minutes = u.day_minutes.load(std::memory_order_relaxed);
  care.month_minutes = u.month_minutes.load(std::memory_order_relaxed);
  care.day_calls = u.day_calls.load(std::memory_order_relaxed);
  const Quarantine& q = g_quarantine[index];
  care.failures_in_row = q.failures_in_row.load(std::memory_order_relaxed);
  care.quarantined = q.on.load() != 0;
  if (care.quarantined) {
    const int32_t left = common::tick_diff(q.end_tick.load(std::memory_order_relaxed), common::tick_ms());
    // Whole seconds, rounded down: 1500 ms left shows as 1. An overdue quarantine shows 0 until a
    // tick ends it.
    care.quarantine_left_s = left > 0 ? static_cast<uint32_t>(left) / kSecondMs : 0;
  }
  return care;
}

void sim_care_reset_for_test() {
  for (int i = 0; i < channels::kMaxChannels; ++i) {
    g_calls[i] = CallTrack{};
    g_quarantine[i].on.store(0);
    g_quarantine[i].end_tick.store(0);
    g_quarantine[i].failures_in_row.store(0);
  }
  g_quarantined.store(0);
  g_count.store(0);
  g_dirty = false;
  g_usage_path[0] = '\0';
  g_quarantine_path[0] = '\0';
  g_quarantine_changed.store(false);
  g_failures_changed = false;
  usage_reset_for_test();
  quality_reset_for_test();
}

}  // namespace tenvarix::simcare

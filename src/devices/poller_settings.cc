/*
 * Reads the [Poller] settings in three steps: load over the defaults, list the loaded values in
 * the set view, then replace those out of range. Without a Mode entry the defaults are returned at
 * once and nothing is listed.
 */
#include "devices/poller_settings.h"

#include <climits>

#include "common/config_store.h"
#include "common/event_log.h"

namespace tenvarix::devices {
namespace {

constexpr int32_t kAbsent = INT32_MIN;

// Falls back rather than clamps: a DeviceSeconds of 0 becomes 10, not the lower limit 1.
int32_t at_least(int32_t value, int32_t low, int32_t fallback) { return value < low ? fallback : value; }

}  // namespace

PollerSettings read_poller_settings() {
  PollerSettings s;
  if (common::config_peek_int("Poller", "Mode", kAbsent) == kAbsent) return s;
  int32_t mode = 0;
  common::config_read_int("Poller", "Mode", mode);
  common::config_read_int("Poller", "DeviceSeconds", s.device_seconds);
  common::config_read_int("Poller", "QuestionsPerSecond", s.questions_per_second);
  common::config_read_int("Poller", "Misses", s.misses);
  common::config_read_int("Poller", "AnswerMs", s.answer_ms);
  common::config_read_int("Poller", "InviteAnswerMs", s.invite_answer_ms);
  // Listed before the corrections below, so a Misses of 0 is listed as 0 while the poller works
  // with 2.
  common::set_view_add_int("[Poller]", "Mode", mode);
  common::set_view_add_item_int("DeviceSeconds", s.device_seconds);
  common::set_view_add_item_int("QuestionsPerSecond", s.questions_per_second);
  common::set_view_add_item_int("Misses", s.misses);
  common::set_view_add_item_int("AnswerMs", s.answer_ms);
  common::set_view_add_item_int("InviteAnswerMs", s.invite_answer_ms);
  common::set_view_add_item("", "");
  // Only the modes there are; any other value polls as before.
  s.mode = mode == 1 ? PollerMode::kDeviceHealth : PollerMode::kChannelRound;
  s.device_seconds = at_least(s.device_seconds, 1, 10);
  s.questions_per_second = at_least(s.questions_per_second, 1, 1000);
  if (s.questions_per_second > 1000) s.questions_per_second = 1000;  // the pause is counted in whole ms
  s.misses = at_least(s.misses, 1, 2);
  s.answer_ms = at_least(s.answer_ms, 1, 500);
  // Zero is allowed here because it switches off the health poller's check for unanswered INVITEs;
  // only negative values become 1500.
  s.invite_answer_ms = at_least(s.invite_answer_ms, 0, 1500);
  return s;
}

}  // namespace tenvarix::devices

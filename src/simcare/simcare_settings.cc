#include "simcare/simcare_settings.h"

#include <cstdio>
#include <mutex>

#include "common/bounded_copy.h"
#include "common/config_store.h"
#include "common/event_log.h"

namespace tenvarix::simcare {
namespace {

constexpr int32_t kResetDayMax = 28;  // every month has that day
constexpr size_t kKeySize = 32;       // "MonthMinutes" and a channel number

// Written by the SIP server thread only, under the lock; the console's
// thread reads under it, the SIP server thread without.
std::mutex g_settings_lock;
SimCareSettings g_settings;
CallLimitSettings g_call_limits;

// A channel's own key, read with write-back only when the file has it.
int32_t own_or_default(const char* name, int channel_number, int32_t fallback) {
  char key[kKeySize];
  snprintf(key, sizeof key, "%s%d", name, channel_number);
  // Marks a missing key; a key that holds exactly this number counts as missing too.
  constexpr int32_t kAbsent = INT32_MIN;
  if (common::config_peek_int("SimLimit", key, kAbsent) == kAbsent) return fallback;
  int32_t value = fallback;
  common::config_read_int("SimLimit", key, value);
  return value;
}

int32_t not_negative(int32_t value) { return value < 0 ? 0 : value; }

void read_limits(SimCareSettings& s, int count) {
  ChannelLimits defaults;
  common::config_read_int("SimLimit", "DefaultDayMinutes", defaults.day_minutes);
  common::set_view_add_int("[SimLimit]", "DefaultDayMinutes", defaults.day_minutes);
  common::config_read_int("SimLimit", "DefaultMonthMinutes", defaults.month_minutes);
  common::set_view_add_item_int("DefaultMonthMinutes", defaults.month_minutes);
  common::config_read_int("SimLimit", "DefaultDayCalls", defaults.day_calls);
  common::set_view_add_item_int("DefaultDayCalls", defaults.day_calls);
  common::config_read_int("SimLimit", "ResetDay", s.reset_day);
  common::set_view_add_item_int("ResetDay", s.reset_day);
  // An invalid day falls back to 1, not to the nearest bound: 31 gives 1, not 28.
  if (s.reset_day < 1 || s.reset_day > kResetDayMax) s.reset_day = 1;
  for (int i = 0; i < count && i < channels::kMaxChannels; ++i) {
    ChannelLimits& l = s.limits[i];
    // An own key of 0 lifts the default: with DefaultDayMinutes=100 and DayMinutes3=0, index 2 has
    // no daily limit while channels without a key get 100. Clamping after the fallback also turns
    // a negative default into "no limit".
    l.day_minutes = not_negative(own_or_default("DayMinutes", i + 1, defaults.day_minutes));
    l.month_minutes = not_negative(own_or_default("MonthMinutes", i + 1, defaults.month_minutes));
    l.day_calls = not_negative(own_or_default("DayCalls", i + 1, defaults.day_calls));
    // Judged by the values in force, so a default counts only once some channel takes it.
    if (l.day_minutes != 0 || l.month_minutes != 0 || l.day_calls != 0) s.limits_on = true;
  }
  common::set_view_add_item("", "");
}

void read_quality(SimCareSettings& s) {
  common::config_read_int("Quality", "FailLimit", s.fail_limit);
  common::set_view_add_int("[Quality]", "FailLimit", s.fail_limit);
  common::config_read_int("Quality", "QuarantineMinutes", s.quarantine_minutes);
  common::set_view_add_item_int("QuarantineMinutes", s.quarantine_minutes);
  common::config_read_int("Quality", "ShortSeconds", s.short_seconds);
  common::set_view_add_item_int("ShortSeconds", s.short_seconds);
  common::set_view_add_item("", "");
  s.fail_limit = not_negative(s.fail_limit);
  s.short_seconds = not_negative(s.short_seconds);
  // Unlike the other two, 0 is no off switch here; a quarantine lasts at least one minute.
  if (s.quarantine_minutes < 1) s.quarantine_minutes = 1;
}

}  // namespace

void read_simcare_settings(SimCareSettings& out, int count) {
  out = SimCareSettings{};
  read_limits(out, count);
  read_quality(out);
}

void install_simcare_settings(const SimCareSettings& settings) {
  const std::lock_guard<std::mutex> hold(g_settings_lock);
  g_settings = settings;
}

void load_simcare_settings(int count) {
  static SimCareSettings s;  // the values of 1024 channels: not on the stack
  read_simcare_settings(s, count);
  install_simcare_settings(s);
}

const SimCareSettings& simcare_settings() { return g_settings; }

ChannelLimits channel_limits(int index) {
  if (index < 0 || index >= channels::kMaxChannels) return {};
  const std::lock_guard<std::mutex> hold(g_settings_lock);
  return g_settings.limits[index];
}

void set_simcare_settings_for_test(const SimCareSettings& settings) { install_simcare_settings(settings); }

bool simcare_configured() {
  const std::lock_guard<std::mutex> hold(g_settings_lock);
  return g_settings.limits_on || g_settings.fail_limit > 0;
}

CallLimitSettings& call_limit_settings() { return g_call_limits; }

int32_t call_limit_seconds(int index) {
  if (index < 0 || index >= channels::kMaxChannels) return 0;
  const int32_t own = g_call_limits.channel_seconds[index];
  return own > 0 ? own : g_call_limits.max_call_seconds;
}

void refresh_call_limit_settings() {
  g_call_limits.any = false;
  const int count = channels::channel_count();
  for (int i = 0; i < count && i < channels::kMaxChannels; ++i) {
    if (call_limit_seconds(i) > 0) g_call_limits.any = true;
  }
}

void read_call_limit_settings(CallLimitSettings& out, int count) {
  out = CallLimitSettings{};
  int32_t seconds = 0;
  common::config_read_int("SimLimit", "MaxCallSeconds", seconds);
  common::set_view_add_int("[SimLimit]", "MaxCallSeconds", seconds);
  out.max_call_seconds = not_negative(seconds);
  for (int i = 0; i < count && i < channels::kMaxChannels; ++i) {
    char key[kKeySize];
    common::format_len(key, sizeof key, "MaxCallSeconds%d", i + 1);
    int32_t own = 0;
    common::config_read_int("SimLimit", key, own);
    common::set_view_add_item_int(key, own);
    out.channel_seconds[i] = not_negative(own);
  }
  common::set_view_add_item("", "");
}

void install_call_limit_settings(const CallLimitSettings& settings) {
  g_call_limits = settings;
  refresh_call_limit_settings();
}

void load_call_limit_settings() {
  static CallLimitSettings s;  // 1024 channels' values
  read_call_limit_settings(s, channels::channel_count());
  install_call_limit_settings(s);
}

}  // namespace tenvarix::simcare

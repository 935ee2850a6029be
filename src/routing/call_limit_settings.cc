/*
 * Loads the call length limits and answers which one applies to a channel. Loading stores the
 * default and the channels' own values, then derives `any` from both through call_limit_seconds.
 * Code that changes values through the mutable reference must call refresh_call_limit_settings
 * afterwards, or `any` goes stale.
 */
#include "routing/call_limit_settings.h"

#include "common/bounded_copy.h"
#include "common/config_store.h"
#include "common/event_log.h"

namespace tenvarix::routing {
namespace {

constexpr const char* kSection = "SimLimit";
constexpr size_t kKeySize = 24;  // "MaxCallSeconds" + up to 4 digits

CallLimitSettings g_settings;

int32_t not_negative(int32_t value) { return value < 0 ? 0 : value; }

}  // namespace

CallLimitSettings& call_limit_settings() { return g_settings; }

// With a default of 600, a channel set to 120 gets 120 and one set to 0 gets 600, so 0 cannot
// exempt a channel.
int32_t call_limit_seconds(int index) {
  if (index < 0 || index >= channels::kMaxChannels) return 0;
  const int32_t own = g_settings.channel_seconds[index];
  return own > 0 ? own : g_settings.max_call_seconds;
}

void refresh_call_limit_settings() {
  g_settings.any = false;
  const int count = channels::channel_count();
  for (int i = 0; i < count && i < channels::kMaxChannels; ++i) {
    if (call_limit_seconds(i) > 0) g_settings.any = true;
  }
}

void load_call_limit_settings() {
  int32_t seconds = 0;
  common::config_read_int(kSection, "MaxCallSeconds", seconds);
  common::set_view_add_int("[SimLimit]", "MaxCallSeconds", seconds);
  g_settings.max_call_seconds = not_negative(seconds);
  const int count = channels::channel_count();
  for (int i = 0; i < count && i < channels::kMaxChannels; ++i) {
    char key[kKeySize];
    // Keys count from 1: index 0 reads MaxCallSeconds1.
    common::format_len(key, sizeof key, "MaxCallSeconds%d", i + 1);
    int32_t own = 0;
    common::config_read_int(kSection, key, own);
    common::set_view_add_item_int(key, own);
    g_settings.channel_seconds[i] = not_negative(own);
  }
  common::set_view_add_item("", "");
  refresh_call_limit_settings();
}

}  // namespace tenvarix::routing

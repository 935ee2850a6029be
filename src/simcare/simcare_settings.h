// The SIM-care settings: usage limits per SIM and the call-length limit
// ([SimLimit]), and the channel quality rules ([Quality]). Read when the SIP
// server starts, after the site configuration has set the channel count, and
// again by each reload; every value 0 (the default) leaves routing, files and
// logs as they are without them.
#pragma once

#include <cstdint>

#include "channels/channel_table.h"

namespace tenvarix::simcare {

struct ChannelLimits {
  int32_t day_minutes = 0;    // answered minutes per local day; 0: no limit
  int32_t month_minutes = 0;  // answered minutes per month from ResetDay
  int32_t day_calls = 0;      // calls placed per local day
};

struct SimCareSettings {
  ChannelLimits limits[channels::kMaxChannels];
  int32_t reset_day = 1;            // 1..28: the day of the month the month counters restart
  int32_t fail_limit = 0;           // failures in a row that quarantine; 0: off
  int32_t quarantine_minutes = 30;  // how long a quarantine lasts
  int32_t short_seconds = 0;        // answered calls shorter than this fail; 0: not counted
  bool limits_on = false;           // some channel has a limit
};

// Reads [SimLimit] and [Quality] for channels 0 .. count - 1 and lists them
// in the Set view. The Default* keys, ResetDay and the [Quality] keys are
// written back like every setting; a channel's own DayMinutes<n>,
// MonthMinutes<n> and DayCalls<n> only when the file has it, so that a farm
// of 1024 channels does not get 3072 keys of zeros.
void load_simcare_settings(int count);
// The same reading into `out`, nothing put in force (a reload's, on its
// thread).
void read_simcare_settings(SimCareSettings& out, int count);
// SIP server thread: `settings` in force.
void install_simcare_settings(const SimCareSettings& settings);
// For the SIP server thread, the only one that puts settings in force.
const SimCareSettings& simcare_settings();
// Channel index's limits, for any thread (the console).
[[nodiscard]] ChannelLimits channel_limits(int index);
// Replaces the settings in force (tests).
void set_simcare_settings_for_test(const SimCareSettings& settings);

// Whether any SIM-care setting is on: a limit, or FailLimit. Any thread.
bool simcare_configured();

// [SimLimit] MaxCallSeconds and MaxCallSeconds<i>: how long an answered call
// may last before the system ends it. 0 everywhere (the default) leaves
// every call as long as its sides make it.
struct CallLimitSettings {
  int32_t max_call_seconds = 0;                          // for channels without their own value
  int32_t channel_seconds[channels::kMaxChannels] = {};  // MaxCallSeconds<i>; 0: the default applies
  bool any = false;  // some channel has a limit: only then does the relay keep dialogs
};

// Reads the keys (with write-back) for channels 1 .. channel_count and lists
// them in the Set view, as a group of rows of its own after SIM care's. A
// negative value counts as 0, in force only.
void load_call_limit_settings();
// The same reading for channels 1 .. count into `out` (a reload's, on its
// thread); SIP server thread: `settings` in force.
void read_call_limit_settings(CallLimitSettings& out, int count);
void install_call_limit_settings(const CallLimitSettings& settings);
CallLimitSettings& call_limit_settings();
// The limit of channel index in seconds; 0 for none.
[[nodiscard]] int32_t call_limit_seconds(int index);
// Recomputes `any` after the values were set (tests).
void refresh_call_limit_settings();

}  // namespace tenvarix::simcare

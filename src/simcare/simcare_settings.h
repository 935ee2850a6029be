// The SIM-care settings: usage limits per SIM ([SimLimit]) and the channel
// quality rules ([Quality]). Read once when the SIP server starts, after the
// site configuration has set the channel count; every value 0 (the default)
// leaves routing, files and logs as they are without them.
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
  int32_t reset_day = 1;  // 1..28: the day of the month the month counters restart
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
const SimCareSettings& simcare_settings();
// Replaces the settings in force (tests).
void set_simcare_settings_for_test(const SimCareSettings& settings);

// Whether any SIM-care setting is on: a limit, or FailLimit.
bool simcare_configured();

}  // namespace tenvarix::simcare

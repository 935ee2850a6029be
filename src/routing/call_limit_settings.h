// [SimLimit] MaxCallSeconds and MaxCallSeconds<i>: how long an answered call
// may last before the system ends it. 0 everywhere (the default) leaves
// every call as long as its sides make it.
#pragma once

#include <cstdint>

#include "channels/channel_table.h"

namespace tenvarix::routing {

struct CallLimitSettings {
  int32_t max_call_seconds = 0;                          // for channels without their own value
  int32_t channel_seconds[channels::kMaxChannels] = {};  // MaxCallSeconds<i>; 0: the default applies
  bool any = false;  // some channel has a limit: only then does the relay keep dialogs
};

// Reads the keys (with write-back) for channels 1 .. channel_count and lists
// them in the Set view. A negative value counts as 0, in force only.
void load_call_limit_settings();
CallLimitSettings& call_limit_settings();
// The limit of channel index in seconds; 0 for none.
[[nodiscard]] int32_t call_limit_seconds(int index);
// Recomputes `any` after the values were set (tests).
void refresh_call_limit_settings();

}  // namespace tenvarix::routing

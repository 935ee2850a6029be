// [Poller]: how the device poller watches the farm. Absent (or Mode 0), the
// poller asks channel by channel as it always has, and nothing of this
// section is read back into the INI.
#pragma once

#include <cstdint>

namespace tenvarix::devices {

enum class PollerMode : int32_t {
  kChannelRound = 0,  // one channel per step, five questions per miss
  kDeviceHealth = 1,  // every device host watched side by side
};

struct PollerSettings {
  PollerMode mode = PollerMode::kChannelRound;
  int32_t device_seconds = 10;          // every device asked at least this often
  int32_t questions_per_second = 1000;  // for the whole farm
  int32_t misses = 2;                   // unanswered questions in a row that take a device out
  int32_t answer_ms = 500;              // how long a question waits for any sign of life
  int32_t invite_answer_ms = 1500;      // an INVITE left without any answer this long asks at once; 0 off
};

// Reads the section when its Mode key is present (then with write-back and
// Set-view rows, values out of range replaced for the run); else the
// defaults with Mode 0, and the INI untouched.
PollerSettings read_poller_settings();

}  // namespace tenvarix::devices

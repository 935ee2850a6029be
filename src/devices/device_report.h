// Device status reports ("###KXVOIP-REPORT:"), bare or inside a MESSAGE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/udp_socket.h"

namespace tenvarix::devices {

// Working buffers of a report; each value is cut to its limit.
constexpr size_t kSignalMax = 7;    // "SQ="
constexpr size_t kMotionMax = 11;   // "RN="
constexpr size_t kFreeFlagMax = 1;  // "FE="
constexpr size_t kReportStateMax = 15;

// What one report says, read by the search rules of the report format. The
// texts are copies, so the record does not depend on the datagram buffer.
struct DeviceReport {
  int32_t device_id = 0;  // "ID=", 0 when it has no digits
  bool has_channel = false;
  int32_t device_channel = 0;  // "CH="
  bool has_signal = false;
  char signal[kSignalMax + 1] = {};
  char motion[kMotionMax + 1] = {};  // empty when missing or undelimited
  char sms_flag = 0;                 // character after "SMS=", 0 when absent
  char free_flag[kFreeFlagMax + 1] = {};
  char state_text[kReportStateMax + 1] = {};  // empty: the state is left alone
};

// Reads a report. False when the text holds no tag or no "ID=" after it.
[[nodiscard]] bool read_device_report(const char* text, DeviceReport& out);

// Applies a report to its channel; a report gets no reply. A report is taken
// only from the channel's configured device host (any source port); from any
// other sender it is ignored like an unknown ID. Returns the index of the
// channel whose state the report set; -1 when it set none.
int handle_device_report(const char* text, const common::SockAddr& sender);

}  // namespace tenvarix::devices

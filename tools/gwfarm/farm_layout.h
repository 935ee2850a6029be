// Which channels the farm simulates and where: the same picture of the farm
// that Tenvarix builds from its INI ([Info] Total, [VoipIP], [SipPort],
// [MobileNum], [MobileMode], [My], [CdrFile]).
#pragma once

#include <cstdint>

#include "loopback.h"
#include "options.h"

namespace gwfarm {

constexpr int kMaxChannels = 1024;  // Tenvarix's channel table size
constexpr int kMaxDevices = 1024;
constexpr size_t kNumberMax = 32;     // [MobileNum]: at most 31 characters
constexpr int kDeviceIdBase = 10000;  // device ID = 10000 + channel index

struct ChannelConfig {
  int index;           // Tenvarix's channel index
  int device;          // 0-based index into FarmLayout::devices
  int device_channel;  // 1-based channel number inside the device (CH=)
  uint16_t sip_port;
  int mobile_mode;  // 0 voice, 1 SMS
  char mobile_number[kNumberMax];
};

struct DeviceConfig {
  char host[kHostMax];
  int first_channel;  // channels of one device are consecutive
  int channel_count;
};

struct FarmLayout {
  int channel_count = 0;
  ChannelConfig channels[kMaxChannels];
  int device_count = 0;
  DeviceConfig devices[kMaxDevices];
  char server_host[kHostMax] = "";
  uint16_t server_port = 0;
  char cdr_host[kHostMax] = "";
  uint16_t cdr_port = 0;
  // Devices before the first one simulated (--serve): device d here is device
  // d + device_offset of the whole farm, which names its CDR id and CIMI.
  int device_offset = 0;
};

// Builds the layout from the options alone (--devices, --channels, --base).
[[nodiscard]] bool layout_from_options(const FarmOptions& opt, FarmLayout& out);

// Builds the layout from a Tenvarix INI. Channels whose [VoipIP] host is not
// in 127.0.0.0/8 make it fail: the farm never stands in for a real device.
// Channels of one host must be consecutive and at most 32.
[[nodiscard]] bool layout_from_ini(const char* path, FarmLayout& out);

// Keeps only devices first..last (1-based) and their channels, moved to the
// front; each channel keeps its Tenvarix index. False when the range names
// a device the layout lacks.
[[nodiscard]] bool restrict_layout(FarmLayout& layout, int first, int last);

// Writes an INI for Tenvarix that matches the layout, with every address on
// loopback. False when the file cannot be written.
[[nodiscard]] bool write_layout_ini(const FarmLayout& layout, const char* path);

}  // namespace gwfarm

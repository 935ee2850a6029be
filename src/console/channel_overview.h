// What the Status view's state cells do not say and the device cards count:
// each channel's marks (quarantine, over a usage limit, silent) and per
// device the channels by what they are doing, in disjoint counts, so that a
// quarantined channel is not counted as idle. Read from the channel table;
// the view's cells stay as they are, since they feed the event log file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "channels/channel_table.h"

namespace tenvarix::console {

// What one channel is doing, as the device cards count it; each channel has
// exactly one. In this order of precedence: a channel OFF or silent says so
// whatever else holds, one with a call is busy, and only then do the marks
// of an idle-looking channel count.
enum class ChannelLook : uint8_t { kOff, kSilent, kBusy, kQuarantined, kOverLimit, kIdle, kOther };

struct ChannelFacts {
  int number = 0;  // 1-based
  ChannelLook look = ChannelLook::kOther;
  bool quarantined = false;  // the marks, whatever the look
  bool over_limit = false;
  bool silent = false;  // missed polls
  char device[channels::kHostTextSize] = {};
};

ChannelFacts channel_facts(int index);

// The channels in order, grouped by device host in the order the hosts come
// first; a copy taken channel by channel, each one consistent in itself.
struct DeviceChannels {
  std::string device;
  std::vector<ChannelFacts> channels;
};
std::vector<DeviceChannels> channels_by_device();

// {"marks":[{"channel":n,"marks":["quarantine","limit","silent"]}...],
//  "devices":[{"device","channels":[n...],"counts":{"idle","busy","quarantined",
//  "over_limit","silent","off","other"}}...]}; only channels with a mark
// are listed under marks.
nlohmann::json channels_overview_json(const std::vector<DeviceChannels>& devices);

// A cheap fingerprint of a JSON answer, so that a page can ask "since" the
// one it has and get nothing back when nothing changed.
uint64_t json_fingerprint(const std::string& text);

}  // namespace tenvarix::console

// What needs an operator now, as one list for the Status view and a count
// for the status bar: devices whose channels are silent or OFF, quarantined
// channels and channels over a usage limit, all-busy answers and CDR lines
// not written in the last hour, a CDR database that cannot be reached.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include "common/metrics_ring.h"
#include "console/channel_overview.h"

namespace tenvarix::console {

// A device host the health poller ([Poller] Mode 1) has taken out.
struct DeviceDown {
  std::string host;
  int first_channel = 0;  // 1-based
  int channel_count = 0;
};

// What the list is made from, gathered apart so that a test can give it.
struct ProblemFacts {
  std::vector<DeviceDown> down;
  std::vector<DeviceChannels> devices;
  common::ChartCounts last_hour;
  bool database_known = false;  // the CDR export is on and has tried its database
  bool database_up = false;
};
ProblemFacts gather_problem_facts(int64_t now_ms);

// {"count":n,"problems":[{"kind","text",...}...]}, in the order: device_down
// (with "device", "channels"), device_off,
// device_silent (each with "device", "channels" and "whole": every channel
// of the device), channel_quarantined, channel_over_limit (each with
// "channel" and "device"), all_busy and cdr_write_failures (with "last_hour"),
// database_unreachable. The texts are short English sentences; "key" names
// the problem (kind and device or channel) the same way while it lasts.
nlohmann::json problems_json(const ProblemFacts& facts);

}  // namespace tenvarix::console

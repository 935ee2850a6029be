/*
 * Reads each channel's present state from the channel table and turns it into the JSON behind the
 * device cards. channel_facts gathers one channel's marks and device and then has look_of pick its
 * single look; channels_by_device collects the results by device, and channels_overview_json lists
 * the marks and counts the looks. Nothing is kept here between calls, and json_fingerprint works
 * on the finished text alone.
 */
#include "console/channel_overview.h"

#include <cstring>

#include "channels/state_kind.h"

namespace tenvarix::console {
namespace {

// The first test that holds decides, so a channel both silent and quarantined comes out as kSilent
// and its quarantine shows only in the marks. The marks are read from `f`, which must have them
// filled in before the call.
ChannelLook look_of(int index, const ChannelFacts& f) {
  char state[channels::kStateTextMax + 2];
  channels::channel_copy_state_text(index, state, sizeof state);
  if (channels::state_kind_of(state) == channels::StateKind::kOff) return ChannelLook::kOff;
  if (f.silent) return ChannelLook::kSilent;
  if (channels::channel_holds_call(index)) return ChannelLook::kBusy;
  if (f.quarantined) return ChannelLook::kQuarantined;
  if (f.over_limit) return ChannelLook::kOverLimit;
  if (channels::channel_record(index).idle.load(std::memory_order_relaxed) == 1) return ChannelLook::kIdle;
  return ChannelLook::kOther;
}

// Indexed by the value of ChannelLook, so the names must stand in the order of the enumerators. A
// look added without a name would be counted past the end of the array in channels_overview_json.
constexpr const char* kLookNames[] = {"off", "silent", "busy", "quarantined", "over_limit", "idle", "other"};

}  // namespace

ChannelFacts channel_facts(int index) {
  ChannelFacts f;
  f.number = index + 1;
  const uint8_t passed_over = channels::channel_passed_over(index);
  f.quarantined = (passed_over & channels::kPassOverQuarantine) != 0;
  f.over_limit = (passed_over & channels::kPassOverLimit) != 0;
  f.silent = channels::channel_record(index).missed_polls.load(std::memory_order_relaxed) > 0;
  channels::channel_copy_device_host(index, f.device, sizeof f.device);
  f.look = look_of(index, f);
  return f;
}

std::vector<DeviceChannels> channels_by_device() {
  std::vector<DeviceChannels> devices;
  const int count = channels::channel_count();
  for (int i = 0; i < count; ++i) {
    ChannelFacts f = channel_facts(i);
    // A farm lists a device's channels side by side, so the last group is
    // nearly always the one; the scan back covers the other layouts.
    DeviceChannels* group = nullptr;
    for (auto it = devices.rbegin(); it != devices.rend() && group == nullptr; ++it) {
      if (it->device == f.device) group = &*it;
    }
    // The pointer holds only until the next emplace_back, which may move the groups; hence the
    // fresh search for each channel.
    if (group == nullptr) group = &devices.emplace_back(DeviceChannels{f.device, {}});
    group->channels.push_back(f);
  }
  return devices;
}

nlohmann::json channels_overview_json(const std::vector<DeviceChannels>& devices) {
  nlohmann::json marks = nlohmann::json::array();
  nlohmann::json cards = nlohmann::json::array();
  for (const DeviceChannels& d : devices) {
    int counts[std::size(kLookNames)] = {};
    nlohmann::json numbers = nlohmann::json::array();
    for (const ChannelFacts& f : d.channels) {
      ++counts[static_cast<int>(f.look)];
      numbers.push_back(f.number);
      nlohmann::json names = nlohmann::json::array();
      if (f.quarantined) names.push_back("quarantine");
      if (f.over_limit) names.push_back("limit");
      if (f.silent) names.push_back("silent");
      if (!names.empty()) marks.push_back({{"channel", f.number}, {"marks", std::move(names)}});
    }
    nlohmann::json by_look = nlohmann::json::object();
    // Looks that no channel has are written as 0, so every card carries the same keys.
    for (size_t k = 0; k < std::size(kLookNames); ++k) by_look[kLookNames[k]] = counts[k];
    cards.push_back({{"device", d.device}, {"channels", std::move(numbers)}, {"counts", std::move(by_look)}});
  }
  return {{"marks", std::move(marks)}, {"devices", std::move(cards)}};
}

uint64_t json_fingerprint(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  // Below 2^53, so that a page reading it as a JavaScript number keeps it whole.
  return hash >> 11;
}

}  // namespace tenvarix::console

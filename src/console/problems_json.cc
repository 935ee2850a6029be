/*
 * Turns channel, device, last-hour and database facts into a list of problem entries for the
 * console. gather_problem_facts reads the live state once, and problems_json then works from those
 * facts alone, calling one helper per sort of problem in the order the list is shown. The helpers
 * append to the same array and do not look at what is already there, so one channel or device can
 * appear under several kinds. The kind at the front of each key keeps such entries apart.
 */
#include "console/problems_json.h"

#include <string>

#include "common/metrics.h"
#include "devices/device_health.h"

namespace tenvarix::console {
namespace {

std::string numbers_text(const nlohmann::json& numbers) {
  std::string text;
  // The separator is chosen by whether anything was written yet, so 3, 4 and 7 become "3, 4, 7"
  // with no trailing comma.
  for (const auto& n : numbers) text.append(text.empty() ? "" : ", ").append(std::to_string(n.get<int>()));
  return text;
}

// One entry per device with channels of the look; "whole" when all are.
void add_device_problems(nlohmann::json& list, const std::vector<DeviceChannels>& devices, ChannelLook look,
                         const char* kind, const char* what) {
  for (const DeviceChannels& d : devices) {
    nlohmann::json numbers = nlohmann::json::array();
    for (const ChannelFacts& f : d.channels) {
      if (f.look == look) numbers.push_back(f.number);
    }
    // A device without a matching channel gets no entry. This also keeps a device with no channels
    // from passing the test below as whole, 0 being equal to 0.
    if (numbers.empty()) continue;
    const bool whole = numbers.size() == d.channels.size();
    // With 2 of 8 channels matching the text says "CH 3, 4 OFF", with all 8 it says "all 8
    // channels OFF".
    const std::string text =
        "Device " + d.device + ": " +
        (whole ? "all " + std::to_string(numbers.size()) + " channels " : "CH " + numbers_text(numbers) + " ") + what;
    list.push_back({{"kind", kind},
                    {"key", std::string(kind) + ":" + d.device},
                    {"device", d.device},
                    {"channels", numbers},
                    {"whole", whole},
                    {"text", text}});
  }
}

// The member pointer picks which flag of ChannelFacts is tested, so one loop serves quarantine and
// usage limits. Entries are per channel and keyed by its number, not grouped by device.
void add_channel_problems(nlohmann::json& list, const std::vector<DeviceChannels>& devices, bool ChannelFacts::*mark,
                          const char* kind, const char* what) {
  for (const DeviceChannels& d : devices) {
    for (const ChannelFacts& f : d.channels) {
      if (!(f.*mark)) continue;
      const std::string text = "CH-" + std::to_string(f.number) + " (" + d.device + ") " + what;
      list.push_back({{"kind", kind},
                      {"key", std::string(kind) + ":" + std::to_string(f.number)},
                      {"channel", f.number},
                      {"device", d.device},
                      {"text", text}});
    }
  }
}

void add_down_problems(nlohmann::json& list, const std::vector<DeviceDown>& down) {
  for (const DeviceDown& d : down) {
    nlohmann::json numbers = nlohmann::json::array();
    // first_channel is 1-based here, so 9 with a count of 8 lists channels 9 to 16.
    for (int n = d.first_channel; n < d.first_channel + d.channel_count; ++n) numbers.push_back(n);
    list.push_back({{"kind", "device_down"},
                    {"key", "device_down:" + d.host},
                    {"device", d.host},
                    {"channels", std::move(numbers)},
                    {"text", "Device " + d.host + " does not answer: its channels take no calls"}});
  }
}

// The kind alone serves as key, since there is at most one such entry in a list.
void add_hour_problem(nlohmann::json& list, uint64_t count, const char* kind, const char* what) {
  if (count == 0) return;
  list.push_back({{"kind", kind}, {"key", kind}, {"last_hour", count}, {"text", std::to_string(count) + " " + what}});
}

}  // namespace

ProblemFacts gather_problem_facts(int64_t now_ms) {
  ProblemFacts facts;
  for (int k = 0; k < devices::device_health_count(); ++k) {
    devices::DeviceHealthView view{};
    // The count stays readable after the health records are stopped, but the view then returns
    // false, so stale down states are not reported.
    if (devices::device_health_view(k, view) && !view.up) {
      // The view gives a channel index from 0; the + 1 turns it into the channel number shown to
      // operators.
      facts.down.push_back({view.host, view.first_channel + 1, view.channel_count});
    }
  }
  facts.devices = channels_by_device();
  facts.last_hour = common::chart_last_hour(common::chart_history(now_ms));
  int64_t connected = 0;
  facts.database_known = common::metrics_gauge(common::Gauge::kCdrDbConnected, connected);
  // Means something only together with database_known; problems_json tests both, so a database
  // without a known state raises no problem.
  facts.database_up = connected != 0;
  return facts;
}

nlohmann::json problems_json(const ProblemFacts& facts) {
  // Made an array explicitly: with nothing to report the page gets an empty list and a count of 0,
  // not null.
  nlohmann::json list = nlohmann::json::array();
  add_down_problems(list, facts.down);
  add_device_problems(list, facts.devices, ChannelLook::kOff, "device_off", "OFF");
  add_device_problems(list, facts.devices, ChannelLook::kSilent, "device_silent", "silent: polls not answered");
  add_channel_problems(list, facts.devices, &ChannelFacts::quarantined, "channel_quarantined", "in quarantine");
  add_channel_problems(list, facts.devices, &ChannelFacts::over_limit, "channel_over_limit",
                       "over a usage limit of its SIM");
  add_hour_problem(list, facts.last_hour.all_busy, "all_busy", "calls got the all-busy answer in the last hour");
  add_hour_problem(list, facts.last_hour.cdr_write_failures, "cdr_write_failures",
                   "CDR reports could not be written in the last hour");
  if (facts.database_known && !facts.database_up) {
    list.push_back({{"kind", "database_unreachable"},
                    {"key", "database_unreachable"},
                    {"text", "The CDR database cannot be reached; CDR lines wait in the spool"}});
  }
  // Taken before the list is moved into the result, since its size can't be relied on afterwards.
  const size_t count = list.size();
  return {{"count", count}, {"problems", std::move(list)}};
}

}  // namespace tenvarix::console

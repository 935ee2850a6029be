// What the suites of features working together share: the program beside a
// one-device farm (tests/e2e/gwfarm_sipp_soak's FarmSite), sipp as the PBX in the two shapes
// the suites need, the farm's call counters, and the numbered keys of the
// program's own state files (sim-usage.ini, quarantine.ini).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "e2e/gwfarm_sipp_soak/farm_site.h"

namespace tenvarix::composition {

// Channel number (from 1) to the value of its key.
using ChannelNumbers = std::map<int, long>;
// The "n=value" keys of `section` in an INI text.
ChannelNumbers ini_section_numbers(const std::string& ini, const std::string& section);

struct SippOutcome {
  long successful = -1;
  std::string output;  // sipp's own output, for the failure message
};

class FarmAndProgram {
 public:
  // The program on `devices` devices of `channels` channels each with
  // `settings` appended to the farm's INI, the farm answering after 50 ms
  // with `farm_args` added; true once every channel is idle.
  bool start(const e2e::TempDir& dir, int channels, const std::string& settings,
             const std::vector<std::string>& farm_args, int devices = 1);
  // One call that the PBX holds until the far side's BYE, or for
  // `hold_seconds` after which it hangs up itself; what sipp sent and got in
  // sipp-held-messages.txt.
  SippOutcome call_held_until_bye(const e2e::TempDir& dir, int hold_seconds);
  // `calls` calls to `number` one after the other, each held 200 ms; sipp's
  // files under `name`.
  SippOutcome short_calls(const e2e::TempDir& dir, int calls, const std::string& number = "5551234",
                          const std::string& name = "sipp-short");
  // Until every INVITE the farm got has ended.
  bool wait_calls_ended(int timeout_ms);
  std::string farm_stats() { return site_.farm().command("stats"); }
  // SIGTERM; the exit status (the state files are written at the stop).
  int stop() { return site_.stop_program(); }
  std::string log() const { return site_.program().output(); }
  soak::FarmSite& site() { return site_; }

 private:
  soak::FarmSite site_;
};

}  // namespace tenvarix::composition

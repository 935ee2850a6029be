// The console at 1024 channels (128 gwfarm devices of 8) under sipp at 20
// calls/s, in headless Chromium (browser/console_test.mjs, phase "farm"):
// charts equal to /metrics, a live call's ladder, a call found in the history
// by its number after it ended, the problems list naming a silent device and
// a quarantined channel, axe-core on every view, and the DevTools figures of
// each view printed (not asserted as times).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "browser_run.h"
#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_sipp_soak/farm_site.h"

namespace tenvarix::console {
namespace {

namespace fs = std::filesystem;

constexpr int kDevices = 128;
constexpr int kChannelsPerDevice = 8;
constexpr int kRate = 20;            // calls/s
constexpr int kTrafficSeconds = 75;  // sipp's calls end by then; the browser measures meanwhile
constexpr int kHoldMs = 3000;        // long enough to find a call in progress
constexpr int kBrowserMs = 240000;
constexpr int kTracePerCall = 32;
const std::string kOutputDir = std::string(TENVARIX_BUILD_DIR) + "/test-output/console";

// Device 1 never answers (the poller, one channel a second and a half,
// reaches its channels first); on device 2, CH 9 may make one call a day and
// CH 10's calls all fail, one failure putting it in quarantine.
constexpr int kSilentDevice = 1;
constexpr int kOverLimitChannel = 9;
constexpr int kQuarantinedChannel = 10;

std::string farm_ini() {
  return "CallTrace=" + std::to_string(kTracePerCall) +  // goes on the [Console] section the site ends with
         "\n[Quality]\nFailLimit=1\nQuarantineMinutes=30\n[SimLimit]\nDayCalls" + std::to_string(kOverLimitChannel) +
         "=1\n";
}

TEST(ConsoleFarmBrowserTest, AThousandChannelsUnderTwentyCallsASecond) {
  const std::string missing = browser_suite_missing();
  if (!missing.empty()) GTEST_SKIP() << missing << " missing";
  fs::create_directories(kOutputDir);
  e2e::TempDir dir;
  soak::FarmSite site;
  soak::SiteShape shape;
  shape.devices = kDevices;
  shape.channels = kChannelsPerDevice;
  shape.console_port = free_tcp_port();
  shape.extra_ini = farm_ini();
  ASSERT_TRUE(site.prepare(dir, shape));
  ASSERT_TRUE(site.launch(dir)) << site.program().output();
  ASSERT_TRUE(site.start_farm(
      dir, {"--ring-ms", "100", "--answer-ms", "400", "--answer", std::to_string(kQuarantinedChannel) + ":100:503",
            "--silent", std::to_string(kSilentDevice) + ":0:600", "--max-seconds", "400"}));
  soak::SippRun run;
  run.rate = kRate;
  run.calls = kRate * kTrafficSeconds;
  run.hold_ms = kHoldMs;
  run.limit = 200;
  run.timeout_s = kTrafficSeconds + 60;
  e2e::Process sipp;
  ASSERT_TRUE(soak::start_sipp(dir, site.sip_port(), run, sipp));

  const std::string url = "http://127.0.0.1:" + std::to_string(shape.console_port) + "/";
  const nlohmann::json result =
      run_browser({"--url", url, "--out", kOutputDir, "--phase", "farm", "--sip", std::to_string(site.sip_port()),
                   "--channels", std::to_string(kDevices * kChannelsPerDevice),
                   // device k lives on 127.0.1.k
                   "--silent-device", "127.0.1." + std::to_string(kSilentDevice), "--over-limit",
                   std::to_string(kOverLimitChannel), "--quarantined", std::to_string(kQuarantinedChannel), "--trace",
                   std::to_string(kTracePerCall), "--traffic-s", std::to_string(kTrafficSeconds)},
                  dir.path(), dir.file("browser-farm.txt"), kBrowserMs);
  int sipp_code = -1;
  EXPECT_TRUE(sipp.wait_exit((run.timeout_s + 10) * 1000, &sipp_code));
  EXPECT_EQ(result.value("ok", false), true) << result.dump(2);
  // The figures, for the README; goals: main thread under 20 % on every
  // view, a sort or keystroke under 100 ms to the next frame.
  printf("console at %d channels, %d calls/s: %s\n", kDevices * kChannelsPerDevice, kRate, result.dump().c_str());
  EXPECT_EQ(site.stop_program(), 0);
  for (const char* shot : {"console-farm-status.png", "console-farm-channels.png", "console-calls.png",
                           "console-history.png", "console-farm-narrow.png"}) {
    EXPECT_TRUE(fs::exists(kOutputDir + "/" + shot)) << shot;
  }
}

}  // namespace
}  // namespace tenvarix::console

// A steady stream of calls through the running program into a farm of 64
// channels: no call fails, each call's CDR line is written exactly once, and
// neither the resident size nor the count of open descriptors grows with the
// calls. The short run is part of the suite; scripts/soak.sh runs the same
// test for a chosen length and rate (TENVARIX_SOAK_SECONDS,
// TENVARIX_SOAK_RATE).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/gwfarm_sipp_soak/farm_site.h"

namespace tenvarix::soak {
namespace {

constexpr int kDevices = 8;
constexpr int kChannelsPerDevice = 8;
constexpr int kChannels = kDevices * kChannelsPerDevice;
constexpr int kDefaultSeconds = 15;
constexpr int kMaxSeconds = 7200;  // the soak stops by itself within two hours at most
constexpr int kDefaultRate = 20;   // calls per second; 64 channels carry it with room to spare
constexpr int kMaxRate = 80;       // 48 calls at once of about 0.6 s each
constexpr int kHoldMs = 500;       // sipp's pause between ACK and BYE
// Calls at once: well under the 64 channels, so that no call meets the
// all-busy answer while a channel waits for its idle report.
constexpr int kCallLimit = 48;
constexpr int kReportsPerCall = 4;  // LanCallin, LanListen, LanEnd, Ending
// A leak of a few hundred bytes per call shows over the calls of the short
// run already; allocator and page noise stays well below it.
constexpr long kRssGrowthLimitKib = 4096;
constexpr int kSampleMs = 10000;

int env_int(const char* name, int fallback, int max) {
  const char* text = getenv(name);
  const int v = text != nullptr ? atoi(text) : fallback;
  return v >= 1 && v <= max ? v : fallback;
}

std::vector<services_e2e::SiteChannel> farm_channels() {
  std::vector<services_e2e::SiteChannel> out;
  for (int d = 0; d < kDevices; ++d) {
    for (int c = 0; c < kChannelsPerDevice; ++c) {
      out.push_back({"127.0.1." + std::to_string(d + 1), static_cast<uint16_t>(5060 + 2 * c), "", 0});
    }
  }
  return out;
}

// The farm's CDR key of Tenvarix channel n (from 1): its device's id
// "gw%03d" and the channel's number on the device.
std::pair<std::string, int> cdr_key_of_channel(int n) {
  char id[16];  // "gw" and up to three digits
  snprintf(id, sizeof id, "gw%03d", (n - 1) / kChannelsPerDevice + 1);
  return {id, (n - 1) % kChannelsPerDevice + 1};
}

TEST(Soak, SteadyCallsFailNoneWriteEachCdrLineOnceAndKeepMemoryAndDescriptorsFlat) {
  if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
  const int seconds = env_int("TENVARIX_SOAK_SECONDS", kDefaultSeconds, kMaxSeconds);
  const int rate = env_int("TENVARIX_SOAK_RATE", kDefaultRate, kMaxRate);
  e2e::TempDir dir;
  FarmSite site;
  // Every log file on, so that each call also exercises the appenders.
  ASSERT_TRUE(site.start_program(dir, {kDevices, kChannelsPerDevice, "[LogFile]\nevent=1\nsip=1\nStatistics=1\n"}))
      << site.program().output();
  ASSERT_TRUE(
      site.start_farm(dir, {"--ring-ms", "20", "--answer-ms", "50", "--max-seconds", std::to_string(seconds + 180)}));
  ASSERT_TRUE(services_e2e::wait_channels_idle(dir.path(), farm_channels(), 20000));
  const pid_t pid = site.program_pid();
  ASSERT_GT(pid, 0);

  // Warm-up: one call per channel, so that every buffer, file and thread
  // stack the calls touch exists before the first measurement.
  const SippRun warm{rate, kChannels, kHoldMs, kCallLimit, 60, "sipp-warm"};
  const SippResult warmed = run_sipp(dir, site.sip_port(), warm);
  ASSERT_EQ(warmed.exit_code, 0) << e2e::read_text_file(dir.file("sipp-warm.txt"));
  ASSERT_TRUE(wait_cdr_settled(site.farm(), 20000).find(" cdr_dropped=0") != std::string::npos);
  const long rss_start = resident_kib(pid);
  const int fds_start = open_fd_count(pid);

  const SippRun main_run{rate, rate * seconds, kHoldMs, kCallLimit, seconds + 60, "sipp"};
  e2e::Process sipp;
  ASSERT_TRUE(start_sipp(dir, site.sip_port(), main_run, sipp));
  long rss_peak = rss_start;
  int code = -1;
  bool ended = false;
  for (int waited = 0; !ended && waited <= (main_run.timeout_s + 10) * 1000; waited += kSampleMs) {
    ended = sipp.wait_exit(kSampleMs, &code);
    const long rss = resident_kib(pid);
    if (rss > rss_peak) rss_peak = rss;
  }
  ASSERT_TRUE(ended) << "sipp did not end";
  const SippResult result = sipp_result(dir, main_run, code);
  const std::string summary = wait_cdr_settled(site.farm(), 30000);
  const long rss_end = resident_kib(pid);
  const int fds_end = open_fd_count(pid);

  const long calls = warm.calls + main_run.calls;
  const std::vector<std::string> lines = cdr_lines(dir.path());
  std::vector<std::string> raw;
  (void)services_e2e::read_lines_of(dir.path() + "/cdr", ".raw", raw);
  char figures[512];  // a dozen numbers and their names
  snprintf(figures, sizeof figures,
           "soak: seconds=%d rate=%d calls=%ld successful=%ld failed=%ld cdr_lines=%zu raw_lines=%zu "
           "rss_start_kib=%ld rss_end_kib=%ld rss_peak_kib=%ld fds_start=%d fds_end=%d",
           seconds, rate, calls, warmed.successful + result.successful, warmed.failed + result.failed, lines.size(),
           raw.size(), rss_start, rss_end, rss_peak, fds_start, fds_end);
  printf("%s\n%s\n", figures, summary.c_str());
  RecordProperty("figures", figures);

  EXPECT_EQ(result.exit_code, 0) << e2e::read_text_file(dir.file("sipp.txt"));
  EXPECT_EQ(result.successful, main_run.calls);
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(summary_value(summary, "invites"), calls) << summary;
  EXPECT_EQ(summary_value(summary, "failed"), 0) << summary;
  EXPECT_EQ(summary_value(summary, "completed"), calls) << summary;
  EXPECT_EQ(summary_value(summary, "cdr_dropped"), 0) << summary;
  EXPECT_EQ(summary_value(summary, "cdr_acked"), kReportsPerCall * calls) << summary;

  // Each call: one raw line per report, one CDR line, on the channel that
  // carried it.
  EXPECT_EQ(static_cast<long>(raw.size()), kReportsPerCall * calls);
  EXPECT_EQ(static_cast<long>(lines.size()), calls);
  std::map<std::pair<std::string, int>, int> routed;
  for (int n : routed_channels(site.program().output())) ++routed[cdr_key_of_channel(n)];
  EXPECT_EQ(cdr_lines_per_channel(lines), routed);

  EXPECT_EQ(fds_end, fds_start);
  EXPECT_GT(rss_start, 0);
  EXPECT_LE(rss_end - rss_start, kRssGrowthLimitKib) << figures;
  EXPECT_EQ(site.stop_program(), 0) << "the orderly stop after the soak";
}

}  // namespace
}  // namespace tenvarix::soak

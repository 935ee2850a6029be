// Reading the site again under load: sipp places 20 calls a second into the
// farm while SIGHUP makes the program add, change and remove channels; no
// call fails, the removed channels take no call, and an INI that cannot be
// used keeps every setting in force.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/gwfarm_sipp_soak/farm_site.h"

namespace tenvarix::soak {
namespace {

constexpr int kDevices = 2;
constexpr int kChannelsPerDevice = 8;  // the farm's 16; the program starts with 12
constexpr int kStartChannels = 12;
constexpr int kReloadWaitMs = 5000;

std::vector<services_e2e::SiteChannel> first_channels(int count) {
  std::vector<services_e2e::SiteChannel> out;
  for (int n = 0; n < count; ++n) {
    out.push_back({"127.0.1." + std::to_string(n / kChannelsPerDevice + 1),
                   static_cast<uint16_t>(5060 + 2 * (n % kChannelsPerDevice)), "", 0});
  }
  return out;
}

// The INI text with section/key set to value (the key added at the end of
// its section, the section at the end of the text, when missing).
std::string with_value(const std::string& ini, const std::string& section, const std::string& key,
                       const std::string& value) {
  std::istringstream in(ini);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  const std::string header = "[" + section + "]";
  size_t at = 0;
  while (at < lines.size() && lines[at] != header) ++at;
  if (at == lines.size()) lines.push_back(header);
  size_t end = at + 1;
  while (end < lines.size() && (lines[end].empty() || lines[end][0] != '[')) ++end;
  bool set = false;
  for (size_t i = at + 1; i < end; ++i) {
    if (lines[i].rfind(key + "=", 0) == 0) {
      lines[i] = key + "=" + value;
      set = true;
    }
  }
  if (!set) lines.insert(lines.begin() + static_cast<long>(end), key + "=" + value);
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

class ReloadE2e : public ::testing::Test {
 protected:
  void edit(const std::vector<std::vector<std::string>>& values) {
    std::string ini = e2e::read_text_file(dir_.file("tenvarix.ini"));
    for (const auto& v : values) ini = with_value(ini, v[0], v[1], v[2]);
    e2e::write_text_file(dir_.file("tenvarix.ini"), ini);
  }
  bool reload_logged(const std::string& line) {
    site_.program().send_signal(SIGHUP);
    return e2e::wait_for_file_text(site_.program().output_path(), line, kReloadWaitMs);
  }
  e2e::TempDir dir_;
  FarmSite site_;
};

TEST_F(ReloadE2e, ChannelsComeChangeAndGoUnderLoadWithoutAFailedCall) {
  if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
  ASSERT_TRUE(site_.prepare(dir_, {kDevices, kChannelsPerDevice, "[LogFile]\nevent=1\n"}));
  // The farm simulates all 16 channels; the program knows 12 of them.
  ASSERT_TRUE(site_.start_farm(dir_, {"--ring-ms", "20", "--answer-ms", "50", "--max-seconds", "120"}));
  edit({{"Info", "Total", std::to_string(kStartChannels)}});
  ASSERT_TRUE(site_.launch(dir_)) << site_.program().output();
  ASSERT_TRUE(services_e2e::wait_channels_idle(dir_.path(), first_channels(kStartChannels), 20000));

  // Six calls at once at most: the nine channels left at the end carry them
  // while a channel waits for its idle report after each call.
  const SippRun run{20, 240, 200, 6, 60, "sipp"};
  e2e::Process sipp;
  ASSERT_TRUE(start_sipp(dir_, site_.sip_port(), run, sipp));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Two added, one changed (its number) while calls go on.
  edit({{"Info", "Total", "14"}, {"MobileNum", "3", "0170333"}});
  EXPECT_TRUE(reload_logged("Reload: 14 channels, 1 changed, 2 added, 0 removed")) << site_.program().output();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const size_t second_reload_at = site_.program().output().size();
  // Five removed, among them the two added, and one more changed.
  edit({{"Info", "Total", "9"}, {"MobileNum", "5", "0170555"}});
  EXPECT_TRUE(reload_logged("Reload: 9 channels, 1 changed, 0 added, 5 removed")) << site_.program().output();

  int code = -1;
  ASSERT_TRUE(sipp.wait_exit(80000, &code));
  const SippResult result = sipp_result(dir_, run, code);
  EXPECT_EQ(result.exit_code, 0) << e2e::read_text_file(dir_.file("sipp.txt"));
  EXPECT_EQ(result.successful, run.calls);
  EXPECT_EQ(result.failed, 0);

  const std::string log = site_.program().output();
  const std::vector<int> all = routed_channels(log);
  EXPECT_EQ(static_cast<int>(all.size()), run.calls);
  EXPECT_NE(std::find_if(all.begin(), all.end(), [](int n) { return n == 13 || n == 14; }), all.end())
      << "the added channels took calls";
  for (int n : routed_channels(log.substr(second_reload_at + 1))) {
    EXPECT_LE(n, 9) << "a removed channel took a call";
  }
  // The changed channels' new numbers reached their rows.
  std::string events;
  for (const std::string& line : services_e2e::event_log_lines(dir_.path())) events += line + "\n";
  EXPECT_NE(events.find("0170333"), std::string::npos);
  EXPECT_NE(events.find("0170555"), std::string::npos);

  // An INI that cannot be used keeps everything in force.
  const std::string good = e2e::read_text_file(dir_.file("tenvarix.ini"));
  e2e::write_text_file(dir_.file("tenvarix.ini"), "[Info]\r\nTotal=abc\r\n");
  EXPECT_TRUE(reload_logged("missing, 0 or not a number, settings kept"));
  e2e::write_text_file(dir_.file("tenvarix.ini"), std::string("[Info]\r\nTotal=9\r\n\0garbage", 24));
  EXPECT_TRUE(reload_logged("is no INI text, settings kept"));
  e2e::write_text_file(dir_.file("tenvarix.ini"), good);
  ASSERT_TRUE(services_e2e::wait_channels_idle(dir_.path(), first_channels(9), 20000));
  const size_t after_refusals = site_.program().output().size();
  const SippResult later = run_sipp(dir_, site_.sip_port(), {20, 18, 100, 4, 30, "sipp-later"});
  EXPECT_EQ(later.successful, 18);
  EXPECT_EQ(later.failed, 0);
  for (int n : routed_channels(site_.program().output().substr(after_refusals))) EXPECT_LE(n, 9);
  EXPECT_EQ(e2e::count_occurrences(site_.program().output(), "Reload: 9 channels"), 1);
  EXPECT_EQ(site_.stop_program(), 0);
}

}  // namespace
}  // namespace tenvarix::soak

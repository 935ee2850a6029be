// Tenvarix with the simulated gateway farm and a sipp PBX: many calls, the
// round-robin spread, and a device that goes silent and comes back.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::e2e {
namespace {

const std::string kGwfarm = std::string(TENVARIX_BIN_DIR) + "/gwfarm";
constexpr int kDevices = 2;
constexpr int kChannelsPerDevice = 8;

// The channel numbers of the " ... -> CH-%d" lines of the Log view, in order.
std::vector<int> routed_channels(const std::string& log) {
  std::vector<int> out;
  for (size_t at = log.find(" -> CH-"); at != std::string::npos; at = log.find(" -> CH-", at + 1)) {
    out.push_back(atoi(log.c_str() + at + 7));
  }
  return out;
}

// Every line of the event log files (log/) that holds all of the needles.
int count_event_lines(const std::string& dir, const std::string& a, const std::string& b) {
  int n = 0;
  DIR* d = opendir((dir + "/log").c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string text = read_text_file(dir + "/log/" + e->d_name);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++n;
      start = end + 1;
    }
  }
  closedir(d);
  return n;
}

class FarmE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    prefix_ = unique_loopback_prefix();
    std::vector<std::string> hosts;
    std::vector<uint16_t> ports;
    for (int i = 0; i < kDevices * kChannelsPerDevice; ++i) {
      hosts.push_back(host(i / kChannelsPerDevice + 1));
      ports.push_back(static_cast<uint16_t>(5060 + 2 * (i % kChannelsPerDevice)));
    }
    ASSERT_TRUE(tenvarix_.start(dir_, channel_ini(hosts, ports), "[LogFile]\nevent=1\n")) << tenvarix_.log();
    control_port_ = free_udp_port();
    ASSERT_TRUE(ctl_.open("127.0.0.1", 0));
    ASSERT_TRUE(farm_.start({kGwfarm, "--ini", dir_.file("tenvarix.ini"), "--control", std::to_string(control_port_),
                             "--answer-ms", "50", "--ring-ms", "20", "--max-seconds", "120"},
                            dir_.path(), dir_.file("gwfarm.txt")));
    // The poller's first pass asks each channel; the farm answers idle.
    ASSERT_TRUE(wait_for_file_text(dir_.file("gwfarm.txt"), "gwfarm: 2 devices, 16 channels", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }

  std::string host(int device) const { return prefix_ + std::to_string(device); }

  // sipp as the PBX: `calls` calls at `rate` per second, each 500 ms long.
  int run_sipp(int calls, int rate) {
    Process sipp;
    const std::string pbx = prefix_ + "9";
    EXPECT_TRUE(sipp.start({sipp_binary(), "-sn",
                            "uac",         "127.0.0.1:" + std::to_string(tenvarix_.sip_port()),
                            "-i",          pbx,
                            "-p",          std::to_string(free_udp_port(pbx.c_str())),
                            "-mp",         std::to_string(free_udp_port()),
                            "-s",          "5551234",
                            "-m",          std::to_string(calls),
                            "-r",          std::to_string(rate),
                            "-d",          "500",
                            "-timeout",    "30s",
                            "-nostdin"},
                           dir_.path(), dir_.file("sipp.txt")));
    int code = -1;
    EXPECT_TRUE(sipp.wait_exit(40000, &code));
    return code;
  }

  std::string command(const std::string& text) { return farm_command(ctl_, control_port_, text); }

  TempDir dir_;
  std::string prefix_;
  TenvarixRun tenvarix_;
  Process farm_;
  UdpPeer ctl_;
  uint16_t control_port_ = 0;
};

TEST_F(FarmE2eTest, FortyCallsCompleteRoundRobinAndASilentDeviceLosesItsChannelsUntilItAnswers) {
  // sipp exits 0 only when every one of its calls succeeded.
  ASSERT_EQ(run_sipp(40, 10), 0) << read_text_file(dir_.file("sipp.txt"));
  std::vector<int> routed = routed_channels(tenvarix_.log());
  ASSERT_EQ(routed.size(), 40u) << tenvarix_.log();
  for (size_t k = 0; k < routed.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(routed[k], static_cast<int>(k % 16) + 1);  // calls outlast no round of 16
  }
  std::string stats = command("stats");
  EXPECT_NE(stats.find("invites=40 answered=40 failed=0 cancelled=0 completed=40 ended=40"), std::string::npos)
      << stats;

  // The poller notices a silent device within its timing: a channel due 10 s
  // after its last report, five unanswered questions 512 ms apart.
  ASSERT_EQ(command("silent 2"), "ok\n");
  bool lost = false;
  for (int waited = 0; waited < 30000 && !lost; waited += 250) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    lost = count_event_lines(dir_.path(), host(2), "-1-") > 0;
  }
  ASSERT_TRUE(lost) << "no channel of device 2 shows -1-";
  EXPECT_EQ(count_event_lines(dir_.path(), host(1), "-1-"), 0) << "device 1 answered all along";

  const int idle_before = count_event_lines(dir_.path(), host(2), "idle/1");
  ASSERT_EQ(command("wake 2"), "ok\n");
  // Awake, it reports all 8 channels idle at once.
  bool back = false;
  for (int waited = 0; waited < 3000 && !back; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    back = count_event_lines(dir_.path(), host(2), "idle/1") >= idle_before + kChannelsPerDevice;
  }
  EXPECT_TRUE(back);
  // And its channels take calls again: 16 calls use all 16 channels.
  ASSERT_EQ(run_sipp(16, 10), 0) << read_text_file(dir_.file("sipp.txt"));
  routed = routed_channels(tenvarix_.log());
  ASSERT_EQ(routed.size(), 56u);
  std::set<int> last(routed.end() - 16, routed.end());
  EXPECT_EQ(last.size(), 16u);
  stats = command("stats");
  EXPECT_NE(stats.find("invites=56 answered=56 failed=0 cancelled=0 completed=56"), std::string::npos) << stats;
  EXPECT_EQ(command("quit"), "ok\n");
  int code = -1;
  ASSERT_TRUE(farm_.wait_exit(5000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(farm_.output().find("gwfarm: invites=56 answered=56"), std::string::npos);
}

}  // namespace
}  // namespace tenvarix::e2e

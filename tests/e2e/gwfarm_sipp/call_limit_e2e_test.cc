// A call that reaches [SimLimit] MaxCallSeconds, between sipp as the PBX and
// the simulated farm: Tenvarix ends it with a BYE to each side, both answer
// 200, the channel goes back to idle and the call's CDR line is written.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::e2e {
namespace {

const std::string kGwfarm = std::string(TENVARIX_BIN_DIR) + "/gwfarm";
const std::string kScenario = std::string(TENVARIX_SOURCE_DIR) + "/tests/e2e/scenarios/pbx_ended_by_far_side.xml";

std::string folder_text(const std::string& dir) {
  std::string all;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return all;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') all += read_text_file(dir + "/" + e->d_name);
  }
  closedir(d);
  return all;
}

bool wait_for_folder_text(const std::string& dir, const std::string& needle, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    if (folder_text(dir).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

struct LimitCase {
  const char* name;
  const char* replace_contact;
};

class CallLimitE2eTest : public ::testing::TestWithParam<LimitCase> {
 protected:
  void SetUp() override {
    if (!tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    prefix_ = unique_loopback_prefix();
    const std::string extra = std::string("[LogFile]\nevent=1\nsip=1\n[Replace]\nContact=") +
                              GetParam().replace_contact + "\n[SimLimit]\nMaxCallSeconds=2\n";
    ASSERT_TRUE(tenvarix_.start(dir_, channel_ini({prefix_ + "1", prefix_ + "1"}, {5060, 5062}), extra))
        << tenvarix_.log();
    control_port_ = free_udp_port();
    ASSERT_TRUE(ctl_.open("127.0.0.1", 0));
    // The farm never hangs up by itself (no --call-ms): only the limit ends the call.
    ASSERT_TRUE(farm_.start({kGwfarm, "--ini", dir_.file("tenvarix.ini"), "--control", std::to_string(control_port_),
                             "--answer-ms", "50", "--ring-ms", "20", "--max-seconds", "60"},
                            dir_.path(), dir_.file("gwfarm.txt")));
    ASSERT_TRUE(wait_for_file_text(dir_.file("gwfarm.txt"), "gwfarm: 1 devices, 2 channels", 5000)) << farm_.output();
    // The poller's first pass asks each channel; the farm answers idle.
    ASSERT_TRUE(wait_for_folder_text(dir_.file("log"), "idle/1", 8000)) << folder_text(dir_.file("log"));
  }

  std::string command(const std::string& text) { return farm_command(ctl_, control_port_, text); }

  TempDir dir_;
  std::string prefix_;
  TenvarixRun tenvarix_;
  Process farm_;
  UdpPeer ctl_;
  uint16_t control_port_ = 0;
};

TEST_P(CallLimitE2eTest, BothSidesAnswerTheByeAndTheChannelIsIdleAgain) {
  const std::string pbx = prefix_ + "9";
  Process sipp;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(sipp.start({sipp_binary(), "-sf", kScenario, "127.0.0.1:" + std::to_string(tenvarix_.sip_port()), "-i",
                          pbx, "-p", std::to_string(free_udp_port(pbx.c_str())), "-mp", std::to_string(free_udp_port()),
                          "-s", "5551234", "-m", "1", "-timeout", "30s", "-nostdin"},
                         dir_.path(), dir_.file("sipp.txt")));
  int code = -1;
  ASSERT_TRUE(sipp.wait_exit(40000, &code));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // sipp exits 0 only when its BYE came with its own tag in To and was answered.
  ASSERT_EQ(code, 0) << read_text_file(dir_.file("sipp.txt")) << tenvarix_.log();
  EXPECT_GE(seconds, 2.0);
  ASSERT_TRUE(wait_for_file_text(dir_.file("stdout.txt"), " CH-1 call ended at 2 s (limit)", 3000)) << tenvarix_.log();

  // The farm answered its BYE 200 (a BYE with wrong tags gets 481) and ended the call as completed.
  std::string stats;
  for (int waited = 0; waited < 3000; waited += 100) {
    stats = command("stats");
    if (stats.find("completed=1 ended=1") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(stats.find("invites=1 answered=1 failed=0 cancelled=0 completed=1 ended=1"), std::string::npos) << stats;

  // The channel's state follows the device's report, and the CDR comes from its steps.
  const std::string events = folder_text(dir_.file("log"));
  const size_t end = events.find("5060  25  end/0");
  ASSERT_NE(end, std::string::npos) << events;
  EXPECT_NE(events.find("5060  25  idle/1", end), std::string::npos) << events;
  // The call's line in the hourly CDR file, ended 2 s after its answer: the
  // device stamps whole seconds, so the two stamps lie 2 or 3 apart.
  ASSERT_TRUE(wait_for_folder_text(dir_.file("cdr"), "ch=1; cimi=460000000000001; dir=L2M", 5000));
  const std::string cdr = folder_text(dir_.file("cdr"));
  const size_t answer = cdr.find("tAnswer=+");
  const size_t end_at = cdr.find("tEnd=+");
  ASSERT_TRUE(answer != std::string::npos && end_at != std::string::npos) << cdr;
  const int answered_for = atoi(cdr.c_str() + end_at + 6) - atoi(cdr.c_str() + answer + 9);
  EXPECT_TRUE(answered_for == 2 || answered_for == 3) << cdr;

  // Answered at once: one BYE to each side, none resent, and the answers to
  // them end with the system (the SIP trace shows what went out).
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::string trace = folder_text(dir_.file("sip"));
  EXPECT_EQ(count_occurrences(trace, "\r\nBYE sip:sipp@" + pbx), 1) << trace;
  EXPECT_EQ(count_occurrences(trace, "\r\nBYE sip:"), 2) << trace;
  EXPECT_EQ(command("quit"), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Contact, CallLimitE2eTest,
                         ::testing::Values(LimitCase{"kept", "0"}, LimitCase{"replaced", "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tenvarix::e2e

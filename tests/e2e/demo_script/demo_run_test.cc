// The demo script (scripts/run.sh) seen from outside: whichever way it ends,
// by its own clock or by a signal, it ends in bounded time and leaves none of
// the programs it started (tenvarix, its Log view's tee, gwfarm, sipp)
// running. Each of them runs with the demo folder as its working directory,
// which is how the test finds them.
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::e2e {
namespace {

constexpr int kShortDemoS = 2;
// The script's own pauses before its loop (3 s), the stop's grace time for a
// program that ignores SIGTERM (10 s), and slack for a loaded machine.
constexpr int kStopBoundS = 3 + 10 + 10;
constexpr int kStartWaitMs = 15000;                           // until the first call is routed
constexpr const char* kCallRouted = "127.0.2.1:5070 -> CH-";  // the Log view's line for a PBX call

// The demo binds fixed ports (5060, 5020, 8080 …), which only a private
// network namespace keeps apart from everything else on the machine.
bool loopback_only_namespace() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return false;
  const bool only_lo =
      names[0].if_name != nullptr && std::string(names[0].if_name) == "lo" && names[1].if_name == nullptr;
  if_freenameindex(names);
  return only_lo;
}

std::string process_cwd(const std::filesystem::path& proc_entry) {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::read_symlink(proc_entry / "cwd", error);
  return error ? std::string() : cwd.string();
}

// Every process whose working directory is `dir`, as "pid command".
std::vector<std::string> processes_in(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (process_cwd(entry.path()) != dir) continue;
    std::string command = read_text_file(entry.path() / "cmdline");
    for (char& c : command) c = c == '\0' ? ' ' : c;
    found.push_back(pid + " " + command);
  }
  return found;
}

void kill_processes_in(const std::string& dir) {
  for (const std::string& line : processes_in(dir)) kill(std::stoi(line), SIGKILL);
}

struct DemoEnd {
  const char* name;
  int signal_number;  // 0: the demo's own clock ends it
  int demo_seconds;
  int exit_code;
};

void PrintTo(const DemoEnd& end, std::ostream* out) { *out << end.name; }

class DemoRun : public ::testing::TestWithParam<DemoEnd> {
 protected:
  void TearDown() override { kill_processes_in(demo_dir_); }

  TempDir dir_;
  std::string demo_dir_ = dir_.file("demo");
};

TEST_P(DemoRun, EndsInBoundedTimeAndLeavesNothingRunning) {
  if (!loopback_only_namespace()) GTEST_SKIP() << "needs a loopback-only network namespace";
  ASSERT_TRUE(tenvarix_built());
  const DemoEnd& end = GetParam();
  std::filesystem::create_directory(demo_dir_);
  Process script;
  ASSERT_TRUE(script.start({"/usr/bin/env", "DEMO_SECONDS=" + std::to_string(end.demo_seconds), "DEMO_DIR=" + demo_dir_,
                            std::string("DEMO_BUILD=") + TENVARIX_BUILD_DIR, "bash",
                            std::string(TENVARIX_SOURCE_DIR) + "/scripts/run.sh", "--inside"},
                           demo_dir_, dir_.file("run.out")));
  if (end.signal_number != 0) {
    // A call from sipp, the last program to start, has reached a channel.
    ASSERT_TRUE(wait_for_file_text(demo_dir_ + "/tenvarix.log", kCallRouted, kStartWaitMs)) << script.output();
    script.send_signal(end.signal_number);
  }
  int code = -1;
  // From the signal, or from the start when the demo's own clock ends it.
  const int bound_ms = (end.signal_number != 0 ? kStopBoundS : end.demo_seconds + kStopBoundS) * 1000;
  ASSERT_TRUE(script.wait_exit(bound_ms, &code)) << "still running after " << bound_ms << " ms:\n"
                                                 << ::testing::PrintToString(processes_in(demo_dir_));
  EXPECT_EQ(code, end.exit_code) << script.output();
  EXPECT_EQ(processes_in(demo_dir_), std::vector<std::string>());
  // It ran the demo it stopped: the PBX's calls reached the channels.
  EXPECT_NE(read_text_file(demo_dir_ + "/tenvarix.log").find(kCallRouted), std::string::npos) << script.output();
}

INSTANTIATE_TEST_SUITE_P(Ends, DemoRun,
                         ::testing::Values(DemoEnd{"OwnClock", 0, kShortDemoS, 0},
                                           DemoEnd{"Terminate", SIGTERM, 600, 128 + SIGTERM},
                                           DemoEnd{"Interrupt", SIGINT, 600, 128 + SIGINT}),
                         [](const ::testing::TestParamInfo<DemoEnd>& info) { return info.param.name; });

}  // namespace
}  // namespace tenvarix::e2e

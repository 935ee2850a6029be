// A real client: chronyd polls our SNTP server on loopback. It runs in the
// foreground, never touches the clock and ends by itself; chronyc reads its
// view of the source through a socket in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "common/test_support.h"
#include "sntp/sntp_test_env.h"

extern char** environ;

namespace tenvarix::sntp::test {
namespace {

constexpr int kChronydLifeS = 15;  // chronyd ends by itself after this
constexpr int kMinRequests = 4;
constexpr auto kDeadline = std::chrono::seconds(12);
constexpr auto kLookAgain = std::chrono::milliseconds(300);
constexpr double kMaxLoopbackOffsetS = 0.010;

using common::testing::run_command;

struct ChronyPrograms {
  std::string chronyd;
  std::string chronyc;
};

// The copy that scripts/setup.sh unpacks beside the sources, else one that
// the machine has installed itself.
bool find_chrony(ChronyPrograms& found) {
  for (const char* root : {TENVARIX_CHRONY_DIR, ""}) {
    const std::string prefix = root;
    found = {prefix + "/usr/sbin/chronyd", prefix + "/usr/bin/chronyc"};
    if (access(found.chronyd.c_str(), X_OK) == 0 && access(found.chronyc.c_str(), X_OK) == 0) return true;
  }
  return false;
}

long counter(const std::string& ntpdata, const char* name) {
  std::smatch m;
  const std::regex pattern(std::string(name) + "\\s*:\\s*([0-9]+)");
  return std::regex_search(ntpdata, m, pattern) ? std::stol(m[1]) : -1;
}

// chronyd with one server line for 127.0.0.1:port.
class ChronydClient {
 public:
  ChronydClient(const ChronyPrograms& programs, uint16_t port, const std::string& server_options)
      : chronyc_(programs.chronyc) {
    chmod(dir_.path().c_str(), 0700);  // chronyd wants its socket's directory private
    socket_path_ = dir_.file("chronyd.sock");
    common::testing::write_bytes(dir_.file("chrony.conf"), "server 127.0.0.1 port " + std::to_string(port) + " " +
                                                               server_options +
                                                               "\n"
                                                               "cmdport 0\n"
                                                               "bindcmdaddress " +
                                                               socket_path_ +
                                                               "\n"
                                                               "pidfile " +
                                                               dir_.file("chronyd.pid") +
                                                               "\n"
                                                               "driftfile " +
                                                               dir_.file("drift") + "\n");
    // -x: never touch the clock; -d: stay in the foreground; -u root: keep
    // the scratch directory readable.
    const std::string life = std::to_string(kChronydLifeS);
    const std::string conf = dir_.file("chrony.conf");
    const char* argv[] = {"timeout",    life.c_str(), programs.chronyd.c_str(), "-d", "-x", "-u", "root", "-f",
                          conf.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.file("chronyd.log").c_str(), O_WRONLY | O_CREAT, 0600);
    if (posix_spawnp(&pid_, "timeout", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChronydClient() { stop(); }
  ChronydClient(const ChronydClient&) = delete;
  ChronydClient& operator=(const ChronydClient&) = delete;

  bool started() const { return pid_ > 0; }
  std::string chronyc(const std::string& command) const {
    return run_command("timeout 3 " + chronyc_ + " -n -h " + socket_path_ + " " + command + " 2>&1");
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string log() const { return common::testing::read_bytes(dir_.file("chronyd.log")); }

 private:
  common::testing::TempDir dir_;
  std::string chronyc_;
  std::string socket_path_;
  pid_t pid_ = 0;
};

// The state mark of the source in `chronyc -n sources`: '*' selected, '+'
// combined with it, '?' or 'x' and the rest not usable; 0 when not listed.
char source_state(const std::string& sources) {
  std::smatch m;
  const std::regex line("\\^(.) 127\\.0\\.0\\.1 ");
  return std::regex_search(sources, m, line) ? m[1].str()[0] : 0;
}

// The last sample's offset in `chronyc ntpdata`, in seconds; NaN when absent.
double last_offset_s(const std::string& ntpdata) {
  std::smatch m;
  const std::regex pattern("Offset\\s*:\\s*([-+0-9.eE]+) seconds");
  return std::regex_search(ntpdata, m, pattern) ? std::stod(m[1]) : std::nan("");
}

TEST(SntpRealClient, ChronyGetsAVersionOneReplyToEveryRequest) {
  ChronyPrograms chrony;
  if (!find_chrony(chrony)) GTEST_SKIP() << "no chronyd in " TENVARIX_CHRONY_DIR " (scripts/setup.sh) nor installed";
  RecordProperty("chronyd", chrony.chronyd);
  common::views_reset_for_test();
  const uint16_t port = static_cast<uint16_t>(test_port() + 2);
  SntpServerRunner server("Active=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(server.wait_started());
  ChronydClient chronyd(chrony, port, "version 1 iburst minpoll 0 maxpoll 0");
  ASSERT_TRUE(chronyd.started());

  // Between two polls the counters stand still; a snapshot taken while one
  // request is on its way shows TX one ahead, so look again.
  std::string ntpdata;
  long tx = -1, rx = -1;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    ntpdata = chronyd.chronyc("ntpdata 127.0.0.1");
    tx = counter(ntpdata, "Total TX");
    rx = counter(ntpdata, "Total RX");
    if (tx >= kMinRequests && rx == tx) break;
    std::this_thread::sleep_for(kLookAgain);
  }
  const std::string stats = chronyd.chronyc("sourcestats");
  chronyd.stop();
  server.stop();

  SCOPED_TRACE(ntpdata + stats + chronyd.log());
  EXPECT_GE(tx, kMinRequests);
  EXPECT_EQ(rx, tx);
  // Stratum 0 is "unsynchronised" to an RFC 4330 client: none is accepted.
  EXPECT_EQ(counter(ntpdata, "Total valid RX"), 0);
  EXPECT_TRUE(log_has_prefix("SNTP Server: from 127.0.0.1:"));
}

// With the standard answer chronyd asks in version 4 (and, told so, in 3),
// accepts every reply, selects the server and finds it agreeing with its own
// clock: on loopback both read the same clock, so the offset is what the
// answer's timestamps get wrong.
TEST(SntpRealClient, ChronySelectsTheStandardServerAndAgreesWithinTenMilliseconds) {
  ChronyPrograms chrony;
  if (!find_chrony(chrony)) GTEST_SKIP() << "no chronyd in " TENVARIX_CHRONY_DIR " (scripts/setup.sh) nor installed";
  RecordProperty("chronyd", chrony.chronyd);
  const struct {
    const char* options;
    int stratum;
  } cases[] = {
      {"iburst minpoll 0 maxpoll 0", 2},
      {"version 3 iburst minpoll 0 maxpoll 0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    common::views_reset_for_test();
    const uint16_t port = static_cast<uint16_t>(test_port() + 4);
    SntpServerRunner server("Active=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) +
                            "\r\nStandard=1\r\nStratum=" + std::to_string(c.stratum) + "\r\n");
    ASSERT_TRUE(server.wait_started());
    ChronydClient chronyd(chrony, port, c.options);
    ASSERT_TRUE(chronyd.started());

    std::string ntpdata, sources;
    char state = 0;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      sources = chronyd.chronyc("sources");
      ntpdata = chronyd.chronyc("ntpdata 127.0.0.1");
      state = source_state(sources);
      if ((state == '*' || state == '+') && counter(ntpdata, "Total valid RX") >= kMinRequests) break;
      std::this_thread::sleep_for(kLookAgain);
    }
    chronyd.stop();
    server.stop();

    SCOPED_TRACE(sources + ntpdata + chronyd.log());
    EXPECT_TRUE(state == '*' || state == '+') << "state " << state;
    EXPECT_GE(counter(ntpdata, "Total valid RX"), kMinRequests);
    EXPECT_EQ(counter(ntpdata, "Total valid RX"), counter(ntpdata, "Total RX"));
    EXPECT_NE(ntpdata.find("Stratum         : " + std::to_string(c.stratum)), std::string::npos);
    // Every one of chronyd's header, timestamp and distance tests passed.
    EXPECT_NE(ntpdata.find("NTP tests       : 111 111 1111"), std::string::npos);
    const double offset = last_offset_s(ntpdata);
    EXPECT_LT(std::fabs(offset), kMaxLoopbackOffsetS) << offset;
  }
}

}  // namespace
}  // namespace tenvarix::sntp::test

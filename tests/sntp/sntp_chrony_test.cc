// A real client: chronyd, configured for a version-1 server on loopback,
// polls our SNTP server. chrony rejects a stratum-0 reply, as RFC 4330
// prescribes, so its own counters are what show that every request it sent
// got our reply.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "common/test_support.h"
#include "sntp_test_env.h"

extern char** environ;

namespace tenvarix::sntp::test {
namespace {

constexpr int kChronydLifeS = 15;  // chronyd ends by itself after this
constexpr int kMinRequests = 4;
constexpr auto kCounterDeadline = std::chrono::seconds(12);

using common::testing::run_command;

long counter(const std::string& ntpdata, const char* name) {
  std::smatch m;
  const std::regex pattern(std::string(name) + "\\s*:\\s*([0-9]+)");
  return std::regex_search(ntpdata, m, pattern) ? std::stol(m[1]) : -1;
}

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

TEST(SntpRealClient, ChronyGetsAReplyToEveryRequest) {
  ChronyPrograms chrony;
  if (!find_chrony(chrony)) GTEST_SKIP() << "no chronyd in " TENVARIX_CHRONY_DIR " (scripts/setup.sh) nor installed";
  RecordProperty("chronyd", chrony.chronyd);
  common::views_reset_for_test();
  const uint16_t port = static_cast<uint16_t>(test_port() + 2);
  SntpServerRunner server("Active=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(server.wait_started());

  common::testing::TempDir dir;  // mode 0700, which chronyd wants for its socket
  chmod(dir.path().c_str(), 0700);
  const std::string socket_path = dir.file("chronyd.sock");
  common::testing::write_bytes(dir.file("chrony.conf"),
                               "server 127.0.0.1 port " + std::to_string(port) +
                                   " version 1 iburst minpoll 0 maxpoll 0\n"
                                   "cmdport 0\n"
                                   "bindcmdaddress " + socket_path + "\n"
                                   "pidfile " + dir.file("chronyd.pid") + "\n"
                                   "driftfile " + dir.file("drift") + "\n");
  // -x: never touch the clock; -d: stay in the foreground; -u root: keep the
  // scratch directory readable.
  const std::string life = std::to_string(kChronydLifeS);
  const std::string conf = dir.file("chrony.conf");
  const char* argv[] = {"timeout", life.c_str(), chrony.chronyd.c_str(), "-d", "-x", "-u", "root",
                        "-f", conf.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, dir.file("chronyd.log").c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t chronyd = 0;
  ASSERT_EQ(posix_spawnp(&chronyd, "timeout", &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Between two polls the counters stand still; a snapshot taken while one
  // request is on its way shows TX one ahead, so look again.
  std::string ntpdata;
  long tx = -1, rx = -1;
  const auto deadline = std::chrono::steady_clock::now() + kCounterDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    ntpdata = run_command("timeout 3 " + chrony.chronyc + " -h " + socket_path + " ntpdata 127.0.0.1 2>&1");
    tx = counter(ntpdata, "Total TX");
    rx = counter(ntpdata, "Total RX");
    if (tx >= kMinRequests && rx == tx) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const std::string stats = run_command("timeout 3 " + chrony.chronyc + " -h " + socket_path + " sourcestats 2>&1");
  kill(chronyd, SIGTERM);
  waitpid(chronyd, nullptr, 0);
  server.stop();

  SCOPED_TRACE(ntpdata + stats + common::testing::read_bytes(dir.file("chronyd.log")));
  EXPECT_GE(tx, kMinRequests);
  EXPECT_EQ(rx, tx);
  // Stratum 0 is "unsynchronised" to an RFC 4330 client: none is accepted.
  EXPECT_EQ(counter(ntpdata, "Total valid RX"), 0);
  EXPECT_TRUE(log_has_prefix("SNTP Server: from 127.0.0.1:"));
}

}  // namespace
}  // namespace tenvarix::sntp::test

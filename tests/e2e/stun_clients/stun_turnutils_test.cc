// coturn's turnutils_stunclient, an RFC 5389 client, against the running
// program on loopback: with [Stun] Rfc5389 it learns its own address and
// port on either STUN port; without the setting the program answers as it
// always has, which this client cannot read.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "common/test_support.h"
#include "e2e/program/app_process.h"

namespace tenvarix::stun::test {
namespace {

using app::testing::AppDir;
using app::testing::AppIni;
using app::testing::AppProcess;

// The unpacked copy of scripts/setup.sh, else one a coturn package installed.
std::string client_path() {
  const std::string unpacked = std::string(TENVARIX_COTURN_DIR) + "/usr/bin/turnutils_stunclient";
  return access(unpacked.c_str(), X_OK) == 0 ? unpacked : "/usr/bin/turnutils_stunclient";
}
constexpr char kClientHost[] = "127.0.0.5";
constexpr int kStartWaitMs = 10000;
constexpr int kLogWaitMs = 2000;

struct ClientCase {
  const char* name;
  const char* stun_lines;
  bool to_port2;
  bool learns_address;
};

class StunTurnutils : public ::testing::TestWithParam<ClientCase> {};

// The port the client sent from, as the program logged it; empty when the
// program logged no request from the client's host.
std::string logged_client_port(const std::string& log) {
  const std::string marker = std::string("STUN: gotMessage from ") + kClientHost + ":";
  const size_t at = log.find(marker);
  if (at == std::string::npos) return "";
  const size_t begin = at + marker.size();
  return log.substr(begin, log.find('.', begin) - begin);
}

TEST_P(StunTurnutils, LearnsItsOwnAddressOnlyWithTheSetting) {
  const ClientCase& c = GetParam();
  const std::string client = client_path();
  if (access(client.c_str(), X_OK) != 0)
    GTEST_SKIP() << "coturn's turnutils_stunclient is not there (scripts/setup.sh)";
  AppDir dir;
  AppIni ini = app::testing::app_ini(app::testing::free_app_ports());
  ini.stun_lines = c.stun_lines;
  dir.write_ini(app::testing::ini_text(ini));
  AppProcess program;
  ASSERT_TRUE(program.start(dir.exe(), dir.path() + "/stdout.txt"));
  ASSERT_TRUE(program.wait_output("Start STUN server", kStartWaitMs)) << program.output();

  const uint16_t port = c.to_port2 ? ini.ports.stun2 : ini.ports.stun1;
  const std::string output = common::testing::run_command("timeout 10 " + client + " -L " + kClientHost + " -p " +
                                                          std::to_string(port) + " 127.0.0.1 2>&1");
  SCOPED_TRACE(output);
  ASSERT_TRUE(program.wait_output(std::string("STUN: gotMessage from ") + kClientHost, kLogWaitMs));
  const std::string client_port = logged_client_port(program.output());
  const std::string learned = std::string("UDP reflexive addr: ") + kClientHost + ":" + client_port;
  EXPECT_EQ(output.find(learned) != std::string::npos, c.learns_address) << program.output();
  if (!c.learns_address) {
    EXPECT_NE(output.find("Cannot read the response"), std::string::npos);
  }
  program.send_signal(SIGTERM);
  int code = -1;
  EXPECT_TRUE(program.wait_exit(5000, &code));
  EXPECT_NE(dir.ini().find(std::string("Rfc5389=") + (c.learns_address ? "1" : "0")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RealClient, StunTurnutils,
                         ::testing::Values(ClientCase{"Rfc5389OnPort1", "Rfc5389=1\r\n", false, true},
                                           ClientCase{"Rfc5389OnPort2", "Rfc5389=1\r\n", true, true},
                                           ClientCase{"SettingAbsent", "", false, false},
                                           ClientCase{"SettingOff", "Rfc5389=0\r\n", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tenvarix::stun::test

// The console in a real browser: headless Chromium, driven by Playwright
// (browser/console_test.mjs), against a Tenvarix fed by a gwfarm farm, all on
// loopback inside the test's network namespace.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "browser_run.h"
#include "e2e/e2e_fixture.h"

namespace tenvarix::console {
namespace {

namespace fs = std::filesystem;
using e2e::Process;

constexpr int kStartMs = 10000;
constexpr int kBrowserMs = 120000;
constexpr int kExitMs = 10000;
const std::string kOutputDir = std::string(TENVARIX_BUILD_DIR) + "/test-output/console";

nlohmann::json run_browser(const std::vector<std::string>& arguments, const std::string& cwd, const std::string& log) {
  return console::run_browser(arguments, cwd, log, kBrowserMs);
}

class ConsoleBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = browser_suite_missing();
    if (!missing.empty()) GTEST_SKIP() << missing << " missing";
    fs::create_directories(kOutputDir);
    fs::create_hard_link(TENVARIX_BINARY, dir_.file("tenvarix"), error_);
    if (error_) fs::copy_file(TENVARIX_BINARY, dir_.file("tenvarix"));
    sip_port_ = e2e::free_udp_port();
    control_port_ = e2e::free_udp_port();
    console_port_ = free_tcp_port();
    const std::string base = e2e::unique_loopback_prefix() + "1";
    Process writer;
    ASSERT_TRUE(writer.start(
        {gwfarm(), "--write-ini", ini_path(), "--devices", "2", "--channels", "4", "--base", base, "--server",
         "127.0.0.1:" + std::to_string(sip_port_), "--cdr-port", std::to_string(e2e::free_udp_port())},
        dir_.path(), dir_.file("write-ini.txt")));
    int code = -1;
    ASSERT_TRUE(writer.wait_exit(kExitMs, &code));
    ASSERT_EQ(code, 0) << writer.output();
    e2e::write_text_file(ini_path(), e2e::read_text_file(ini_path()) +
                                         "\r\n[Stun]\r\nPort1=" + std::to_string(e2e::free_udp_port()) +
                                         "\r\nPort2=" + std::to_string(e2e::free_udp_port()) +
                                         "\r\n[Console]\r\nPort=" + std::to_string(console_port_) + "\r\n");
    std::vector<std::string> farm = {
        gwfarm(),       "--ini",         ini_path(),    "--control", std::to_string(control_port_),
        "--restart-ms", "1500",          "--answer-ms", "300",       "--call-ms",
        "1500",         "--max-seconds", "300"};
    const std::vector<std::string> answers = farm_answers();
    farm.insert(farm.end(), answers.begin(), answers.end());
    ASSERT_TRUE(farm_.start(farm, dir_.path(), dir_.file("gwfarm.txt")));
    // The farm's channels must be listening before the program's poller asks
    // them: a question that finds no socket is asked again only at the next
    // poll, after the tests' waits for idle channels.
    ASSERT_TRUE(e2e::wait_for_file_text(dir_.file("gwfarm.txt"), "gwfarm: 2 devices, 8 channels", kStartMs))
        << farm_.output();
  }

  // Calls are answered after 300 ms and hung up 1.5 s later; every fourth is busy.
  virtual std::vector<std::string> farm_answers() const { return {"--busy", "25"}; }

  static std::string gwfarm() { return std::string(TENVARIX_BIN_DIR) + "/gwfarm"; }
  std::string ini_path() const { return dir_.file("tenvarix.ini"); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(console_port_) + "/"; }

  void add_to_ini(const std::string& lines) {
    e2e::write_text_file(ini_path(), e2e::read_text_file(ini_path()) + lines);
  }

  void start_tenvarix(Process& program, const std::string& log) {
    ASSERT_TRUE(program.start({dir_.file("tenvarix")}, dir_.path(), dir_.file(log)));
    ASSERT_TRUE(
        e2e::wait_for_file_text(dir_.file(log), "Start Console (port " + std::to_string(console_port_) + ")", kStartMs))
        << program.output();
  }

  static void expect_exit_zero(Process& program) {
    int code = -1;
    ASSERT_TRUE(program.wait_exit(kExitMs, &code)) << "still running after Exit";
    EXPECT_EQ(code, 0) << program.output();
  }

  e2e::TempDir dir_;
  std::error_code error_;
  Process farm_;
  uint16_t sip_port_ = 0;
  uint16_t control_port_ = 0;
  uint16_t console_port_ = 0;
};

TEST_F(ConsoleBrowserTest, OperatorSeesLiveViewsAndUsesEveryCommandAcrossARestart) {
  Process program;
  start_tenvarix(program, "run1.txt");
  const nlohmann::json first =
      run_browser({"--url", url(), "--out", kOutputDir, "--control", std::to_string(control_port_), "--sip",
                   std::to_string(sip_port_), "--phase", "first"},
                  dir_.path(), dir_.file("browser1.txt"));
  ASSERT_EQ(first.value("ok", false), true) << first.dump(2);
  EXPECT_EQ(first["logText"], "Start SIP Server (port " + std::to_string(sip_port_) + ")");
  expect_exit_zero(program);

  // The c key's test entry, in the hourly CDR file (the folder also holds the
  // hour's raw file, in no set order).
  EXPECT_TRUE(e2e::wait_for_file_text(
      dir_.path() + "/cdr/" +
          [&] {
            for (const auto& entry : fs::directory_iterator(dir_.path() + "/cdr")) {
              if (entry.path().extension() == ".cdr") return entry.path().filename().string();
            }
            return std::string();
          }(),
      "123456", 1000));
  const int width = first["width"];
  EXPECT_EQ(width, first["widthBefore"].get<int>() + 50);
  EXPECT_NE(e2e::read_text_file(ini_path()).find("Number=" + std::to_string(width) + "\r\n"), std::string::npos)
      << e2e::read_text_file(ini_path());
  for (const char* shot : {"console-log.png", "console-status.png", "console-set.png", "console-event.png",
                           "console-narrow.png", "console-channels.png"}) {
    EXPECT_TRUE(fs::exists(kOutputDir + "/" + shot)) << shot;
  }

  // A width of 0 for a middle column ends the Event view's columns there;
  // the columns after it are neither read nor rewritten any more.
  std::string ini = e2e::read_text_file(ini_path());
  const size_t lan = ini.find("lan=212\r\ndir=32\r\n");
  ASSERT_NE(lan, std::string::npos) << ini;
  e2e::write_text_file(ini_path(), ini.replace(lan, 15, "lan=0\r\ndir=33"));

  Process again;
  start_tenvarix(again, "run2.txt");
  const nlohmann::json second =
      run_browser({"--url", url(), "--out", kOutputDir, "--phase", "second", "--width", std::to_string(width)},
                  dir_.path(), dir_.file("browser2.txt"));
  EXPECT_EQ(second.value("ok", false), true) << second.dump(2);
  expect_exit_zero(again);
  ini = e2e::read_text_file(ini_path());
  EXPECT_NE(ini.find("cimi=105\r\nlan=0\r\ndir=33\r\n"), std::string::npos) << ini;
}

// The page of a program that is frozen, then killed and started again: a
// banner says since when the stream is silent, the views grey, and the page
// picks the program up again when it is back.
TEST_F(ConsoleBrowserTest, ASilentOrDeadProgramIsShownAndPickedUpWhenBack) {
  const nlohmann::json result = run_browser({"--url", url(), "--out", kOutputDir, "--phase", "lost", "--program",
                                             dir_.file("tenvarix"), "--dir", dir_.path()},
                                            dir_.path(), dir_.file("browser-lost.txt"));
  EXPECT_EQ(result.value("ok", false), true) << result.dump(2);
  EXPECT_TRUE(fs::exists(kOutputDir + "/console-lost.png"));
}

// Behind a TLS-terminating proxy named by [Console] PublicUrl the browser's
// https origin logs in, with a Secure cookie; the plain address does not;
// wrong tokens make the next login wait; Log out ends the session.
TEST_F(ConsoleBrowserTest, LoginThroughATlsProxyNamedByPublicUrl) {
  const uint16_t proxy_port = free_tcp_port();
  add_to_ini("PublicUrl=https://127.0.0.1:" + std::to_string(proxy_port) + "/\r\nToken=open sesame\r\n");
  Process program;
  start_tenvarix(program, "run-proxy.txt");
  const nlohmann::json result = run_browser({"--url", url(), "--out", kOutputDir, "--phase", "proxy", "--proxy",
                                             std::to_string(proxy_port), "--token", "open sesame"},
                                            dir_.path(), dir_.file("browser-proxy.txt"));
  EXPECT_EQ(result.value("ok", false), true) << result.dump(2);
  expect_exit_zero(program);
  EXPECT_EQ(e2e::read_text_file(ini_path()).find("open sesame"), std::string::npos);
}

// A farm whose every call fails.
class ConsoleBrowserCareTest : public ConsoleBrowserTest {
 protected:
  std::vector<std::string> farm_answers() const override { return {"--fail", "100"}; }
};

// With SIM care set up, failed calls quarantine CH 1: the Channels view shows
// its group, failures and the quarantine on its lamp, and End quarantine
// lets it go again.
TEST_F(ConsoleBrowserCareTest, QuarantineIsShownAndEndedFromTheChannelsView) {
  add_to_ini("[Quality]\r\nFailLimit=2\r\n[ChannelGroup]\r\n1=opA\r\n");
  Process program;
  start_tenvarix(program, "run-care.txt");
  const nlohmann::json result =
      run_browser({"--url", url(), "--out", kOutputDir, "--sip", std::to_string(sip_port_), "--phase", "care"},
                  dir_.path(), dir_.file("browser-care.txt"));
  EXPECT_EQ(result.value("ok", false), true) << result.dump(2);
  expect_exit_zero(program);
  EXPECT_GE(result.value("failures", 0), 2);
  EXPECT_TRUE(fs::exists(kOutputDir + "/console-channels-care.png"));
}

}  // namespace
}  // namespace tenvarix::console

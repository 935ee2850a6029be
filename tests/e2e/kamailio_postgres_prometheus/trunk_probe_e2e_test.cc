// sipsak, a real SIP sender, against the running program: its OPTIONS is
// answered as a trunk probe (200, or [Health] BusyStatus while the farm has
// no idle channel), and a BYE of no call gets 481 instead of silence.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/gwfarm_sipp_soak/farm_site.h"

namespace tenvarix::dispatcher::test {
namespace {

constexpr char kSipsak[] = "/usr/bin/sipsak";
constexpr char kProberHost[] = "127.0.2.5";
constexpr int kWaitMs = 20000;

// What sipsak received: the status line of the first answer, "" for none.
std::string sipsak_answer(const e2e::TempDir& dir, const std::vector<std::string>& args, const std::string& name) {
  // The prober has its own loopback address and a fresh port for each run. -vvv makes sipsak print
  // the messages, and the answer is read from that output.
  std::vector<std::string> argv = {kSipsak, "-H", kProberHost, "-l", std::to_string(e2e::free_udp_port(kProberHost)),
                                   "-vvv"};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::Process sipsak;
  if (!sipsak.start(argv, dir.path(), dir.file(name))) return "";
  int code = -1;
  // The exit code is not looked at, since refusals such as 503 and 481 are answers the tests
  // expect; only the printed text counts.
  if (!sipsak.wait_exit(kWaitMs, &code)) return "";
  const std::string out = sipsak.output();
  // The search for a status line starts behind this mark, so that nothing sipsak printed before it
  // can be taken for the answer.
  const size_t received = out.find("received from: UDP:");
  if (received == std::string::npos) return "";
  const size_t status = out.find("SIP/2.0 ", received);
  return status == std::string::npos ? "" : out.substr(status, out.find_first_of("\r\n", status) - status);
}

// The output stays in the file called name, so a test can look at the headers afterwards; two
// probes in one folder need different names.
std::string options(const e2e::TempDir& dir, const soak::FarmSite& site, const std::string& name) {
  return sipsak_answer(dir, {"-s", "sip:probe@127.0.0.1:" + std::to_string(site.sip_port())}, name);
}

class TrunkProbeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    if (access(kSipsak, X_OK) != 0) GTEST_SKIP() << "sipsak is not installed";
  }
  // One device with two channels, which is why the test below waits for ports 5060 and 5062 of one
  // address. The health text goes behind the [LogFile] section, so it is either empty or opens a
  // section of its own.
  static soak::SiteShape shape(const std::string& health) {
    soak::SiteShape s;
    s.devices = 1;
    s.channels = 2;
    s.extra_ini = "[LogFile]\nevent=1\n" + health;
    return s;
  }
};

// Before the farm runs, the poller has found no channel idle; once it does,
// every probe gets 200. Without the setting the farm's state never shows.
TEST_F(TrunkProbeE2E, SipsakOptionsGetsTheFarmsState) {
  const struct {
    const char* health;
    const char* while_no_channel_idle;
  } cases[] = {
      {"", "SIP/2.0 200 OK"},
      {"[Health]\nBusyStatus=503\n", "SIP/2.0 503 Service Unavailable"},
  };
  // Each case gets its own folder and program, so no state carries over from the other setting.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.health);
    e2e::TempDir dir;
    soak::FarmSite site;
    ASSERT_TRUE(site.start_program(dir, shape(c.health))) << site.program().output();
    // This probe has to come before start_farm: with no farm running, no channel can be idle. Only
    // the second case lets that show, as 503.
    EXPECT_EQ(options(dir, site, "sipsak-1.txt"), c.while_no_channel_idle)
        << e2e::read_text_file(dir.file("sipsak-1.txt"));
    ASSERT_TRUE(site.start_farm(dir, {"--max-seconds", "60"}));
    // Without this wait the second probe could still meet a farm with no idle channel and get 503.
    ASSERT_TRUE(services_e2e::wait_channels_idle(dir.path(), {{"127.0.1.1", 5060, "", 0}, {"127.0.1.1", 5062, "", 0}},
                                                 kWaitMs));
    EXPECT_EQ(options(dir, site, "sipsak-2.txt"), "SIP/2.0 200 OK") << e2e::read_text_file(dir.file("sipsak-2.txt"));
    const std::string answer = e2e::read_text_file(dir.file("sipsak-2.txt"));
    // The leading newline ties each match to the start of a header line.
    EXPECT_NE(answer.find("\nAllow: INVITE, ACK, CANCEL, BYE, OPTIONS"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\nAccept: application/sdp"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\nSupported:"), std::string::npos) << answer;
    // Looked at after both probes, so it covers the one without idle channels as well.
    EXPECT_EQ(site.program().output().find("OPTIONS"), std::string::npos) << "a probe makes no Log line";
  }
}

TEST_F(TrunkProbeE2E, AStrayByeGets481AndOneLogLine) {
  e2e::TempDir dir;
  soak::FarmSite site;
  ASSERT_TRUE(site.start_program(dir, shape(""))) << site.program().output();
  const std::string target = "sip:100@127.0.0.1:" + std::to_string(site.sip_port());
  // Both tags are set, so the BYE reads as part of an established call, but no INVITE was ever
  // sent with this Call-ID. There is no Via here because sipsak inserts its own. No farm is
  // started, as the refusal needs no channel.
  e2e::write_text_file(
      dir.file("bye.txt"),
      "BYE " + target +
          " SIP/2.0\r\n"
          "From: <sip:pbx@127.0.2.5>;tag=a1\r\nTo: <sip:100@127.0.0.1>;tag=b2\r\n"
          "Call-ID: stray-bye@127.0.2.5\r\nCSeq: 2 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(sipsak_answer(dir, {"-f", dir.file("bye.txt"), "-s", target}, "sipsak-bye.txt"),
            "SIP/2.0 481 Call/Transaction Does Not Exist")
      << e2e::read_text_file(dir.file("sipsak-bye.txt"));
  // The log line may reach the file after the answer has reached sipsak, so it is waited for.
  EXPECT_TRUE(e2e::wait_for_file_text(site.program().output_path(), " BYE refused: 481 Call/Transaction Does Not Exist",
                                      kWaitMs))
      << site.program().output();
}

}  // namespace
}  // namespace tenvarix::dispatcher::test

// Requests whose Call-ID no channel holds: the trunk probe's answer, the 481
// of a dialog the system does not know, and what stays unanswered.
#include "routing/callless_request.h"

#include <gtest/gtest.h>

#include <string>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "routing/health_settings.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/routing_test_env.h"

namespace tenvarix::routing::test {
namespace {

const common::SockAddr kProber = loopback_addr("127.0.3.1", 5070);
constexpr char kCapabilities[] =
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, UPDATE, PRACK, REFER, NOTIFY, MESSAGE, REGISTER\r\n"
    "Accept: application/sdp\r\nSupported: \r\n\r\n";

bool same(const common::SockAddr& a, const common::SockAddr& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

class CalllessRequestTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    common::str_copy(channels::site_config().uri_host_ex, "127.0.0.1:5060");
    common::str_copy(channels::site_config().uri_host_ql, "127.0.0.1:5061");
    make_idle_channels(2, 5062);
    set_health_settings({});
  }
  void TearDown() override {
    set_health_settings({});
    RoutingTest::TearDown();
  }
  static std::string request(const std::string& start_line, const char* to, const char* call_id = "Call-ID: stray") {
    return start_line + "\r\nVia: SIP/2.0/UDP 127.0.3.1:5070;branch=z9hG4bK-p1\r\nFrom: <sip:p@127.0.3.1>;tag=f1\r\n" +
           to + "\r\n" + call_id + "\r\nCSeq: 1 " + start_line.substr(0, start_line.find(' ')) +
           "\r\nContent-Length: 0\r\n\r\n";
  }
  // The answer's status line, "" when nothing is to be sent.
  std::string answer(const std::string& text) {
    reply_ = SipReply{};
    if (!handle_in_dialog_request(reply_, text.c_str(), kProber)) return "";
    const std::string out = reply_.text;
    return out.substr(0, out.find("\r\n"));
  }
  SipReply reply_;
};

constexpr char kNoTag[] = "To: <sip:100@127.0.0.1>";
constexpr char kTag[] = "To: <sip:100@127.0.0.1>;tag=t9";

TEST_F(CalllessRequestTest, AnsweredByMethodAndDialog) {
  const struct {
    std::string text;
    const char* status_line;  // "" for no answer
  } cases[] = {
      {request("OPTIONS sip:127.0.0.1 SIP/2.0", kNoTag), "SIP/2.0 200 OK"},
      {request("OPTIONS sip:127.0.0.1 SIP/2.0", kTag), "SIP/2.0 200 OK"},
      {request("BYE sip:100@127.0.0.1 SIP/2.0", kTag), "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {request("BYE sip:100@127.0.0.1 SIP/2.0", kNoTag), "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {request("CANCEL sip:100@127.0.0.1 SIP/2.0", kNoTag), "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {request("INFO sip:100@127.0.0.1 SIP/2.0", kTag), "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {request("UPDATE sip:100@127.0.0.1 SIP/2.0", kTag), "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {request("PRACK sip:100@127.0.0.1 SIP/2.0", kTag), "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {request("NOTIFY sip:100@127.0.0.1 SIP/2.0", kTag), "SIP/2.0 481 Call/Transaction Does Not Exist"},
      // Outside a dialog, a method the system does not take stays unanswered.
      {request("NOTIFY sip:100@127.0.0.1 SIP/2.0", kNoTag), ""},
      {request("BYEX sip:100@127.0.0.1 SIP/2.0", kNoTag), ""},
      // RFC 3261 17.1.1.3: an ACK is never answered.
      {request("ACK sip:100@127.0.0.1 SIP/2.0", kTag), ""},
      {request("ACK sip:100@127.0.0.1 SIP/2.0", kNoTag), ""},
      {request("OPTIONS sip:127.0.0.1 SIP/2.0", kNoTag, "X-Call: none"), ""},
      {request("BYE sip:100@127.0.0.1 SIP/2.0", kTag, "X-Call: none"), ""},
      // Via and CSeq written so that the answer would not carry them back.
      {"OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia:     SIP/2.0/UDP 127.0.3.1:5070;branch=z9hG4bK-p1\r\nCall-ID: stray\r\n"
       "CSeq: 1 OPTIONS\r\n\r\n",
       ""},
      {"BYE sip:100@127.0.0.1 SIP/2.0\r\nv: SIP/2.0/UDP 127.0.3.1:5070;branch=z9hG4bK-p1\r\nVia: SIP/2.0/UDP "
       "127.0.3.1:5070\r\nTo: <sip:100@127.0.0.1>;tag=t9\r\nCall-ID: stray\r\nCSeq:  1 BYE\r\n\r\n",
       ""},
      // A CSeq naming another method (RFC 3261 8.1.1.5): left unanswered.
      {"OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.3.1:5070;branch=z9hG4bK-p1\r\n"
       "From: <sip:p@127.0.3.1>;tag=f1\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: stray\r\nCSeq: 1 INVITE\r\n\r\n",
       ""},
      // An extension required of the system, which supports none (RFC 3261
      // 8.2.2.3): no 200 that would claim it.
      {request("OPTIONS sip:127.0.0.1 SIP/2.0", kNoTag, "Call-ID: stray\r\nRequire: 100rel"), ""},
      {request("OPTIONS sip:127.0.0.1 SIP/2.0", kNoTag, "Call-ID: stray\r\nk: timer"), ""},
      {request("OPTIONS sip:127.0.0.1 SIP/2.0", kNoTag, "Call-ID: stray\r\nProxy-Require: sec-agree"), ""},
      {request("OPTIONS sip:127.0.0.1 SIP/2.0", kNoTag, "Call-ID: stray\r\nSupported: timer"), "SIP/2.0 200 OK"},
      // Nowhere to send an answer to (RFC 3261 18.2.2).
      {"OPTIONS sip:127.0.0.1 SIP/2.0\r\nCall-ID: stray\r\nCSeq: 1 OPTIONS\r\n\r\n", ""},
      {"BYE sip:100@127.0.0.1 SIP/2.0\r\nTo: <sip:100@127.0.0.1>;tag=t9\r\nCall-ID: stray\r\nCSeq: 1 BYE\r\n\r\n", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(answer(cases[i].text), cases[i].status_line);
    if (cases[i].status_line[0] == '\0') continue;
    const std::string out = reply_.text;
    EXPECT_TRUE(same(reply_.to, kProber));
    EXPECT_NE(out.find("\r\nVia: SIP/2.0/UDP 127.0.3.1:5070;branch=z9hG4bK-p1\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\nCall-ID: stray\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\nTo: <sip:100@127.0.0.1>;tag="), std::string::npos) << out;
  }
}

TEST_F(CalllessRequestTest, TheProbeSaysWhatTheSystemTakesAndWhenTheFarmIsFull) {
  const struct {
    int32_t busy_status;
    bool channels_idle;
    const char* status_line;
  } cases[] = {
      {0, true, "SIP/2.0 200 OK\r\n"},
      {0, false, "SIP/2.0 200 OK\r\n"},  // without the setting, a full farm is no reason
      {503, true, "SIP/2.0 200 OK\r\n"},
      {503, false, "SIP/2.0 503 Service Unavailable\r\n"},
      {486, false, "SIP/2.0 486 Busy Here\r\n"},
  };
  const std::string options = request("OPTIONS sip:127.0.0.1 SIP/2.0", kNoTag);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.busy_status);
    SCOPED_TRACE(c.channels_idle);
    set_health_settings({c.busy_status});
    for (int i = 0; i < 2; ++i) channels::set_channel_state(i, c.channels_idle ? "idle/1" : "listen/0");
    ASSERT_TRUE(handle_in_dialog_request(reply_, options.c_str(), kProber));
    const std::string out = reply_.text;
    EXPECT_EQ(out.rfind(c.status_line, 0), 0u) << out;
    // The capabilities end the header section (RFC 3261 11.2).
    EXPECT_EQ(out.substr(out.size() - std::string(kCapabilities).size()), kCapabilities) << out;
    EXPECT_NE(out.find("\r\nContent-Length: 0\r\n"), std::string::npos) << out;
  }
  // A probe never makes a Log line.
  for (const std::string& m : log_messages()) EXPECT_EQ(m.find("OPTIONS"), std::string::npos) << m;
}

TEST_F(CalllessRequestTest, AnOptionsInACallIsRelayedToTheDevice) {
  channels::record_call(1, "in-call", "z9hG4bK-in-call", kProber);
  const std::string options = request("OPTIONS sip:100@127.0.0.1 SIP/2.0", kTag, "Call-ID: in-call");
  ASSERT_TRUE(handle_in_dialog_request(reply_, options.c_str(), kProber));
  EXPECT_EQ(std::string(reply_.text).rfind("OPTIONS sip:100@127.0.0.1 SIP/2.0\r\n", 0), 0u) << reply_.text;
  common::SockAddr device{};
  ASSERT_TRUE(channels::channel_device_addr(1, device));
  EXPECT_TRUE(same(reply_.to, device));
}

// Answered every time, since each answer stops a sender's resends; logged
// one line a second, the rest counted, as the refused INVITEs are.
TEST_F(CalllessRequestTest, RefusalsLogOneLineASecondCountingTheRest) {
  const std::string bye = request("BYE sip:100@127.0.0.1 SIP/2.0", kTag);
  // The window lives as long as the program: a line of its own takes what
  // earlier cases left in it.
  ManualClock::tick += 1000;
  (void)answer(bye);
  reset_views();
  ManualClock::tick += 1000;
  for (int n = 0; n < 5; ++n) EXPECT_EQ(answer(bye), "SIP/2.0 481 Call/Transaction Does Not Exist");
  ManualClock::tick += 1000;
  EXPECT_EQ(answer(request("INFO sip:100@127.0.0.1 SIP/2.0", kTag)), "SIP/2.0 481 Call/Transaction Does Not Exist");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                " 127.0.3.1:5070 BYE refused: 481 Call/Transaction Does Not Exist",
                                " 127.0.3.1:5070 INFO refused: 481 Call/Transaction Does Not Exist (4 more not logged)",
                            }));
}

TEST_F(CalllessRequestTest, BusyStatusIsReadWrittenBackAndChecked) {
  const struct {
    const char* ini;
    int32_t busy_status;
    const char* written;  // the INI line the read leaves
    bool error_line;
  } cases[] = {
      {"", 0, "BusyStatus=0", false},
      {"[Health]\nBusyStatus=503\n", 503, "BusyStatus=503", false},
      {"[Health]\nBusyStatus=486\n", 486, "BusyStatus=486", false},
      {"[Health]\nBusyStatus=200\n", 0, "BusyStatus=200", true},
      {"[Health]\nBusyStatus=499\n", 0, "BusyStatus=499", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    reset_views();
    write_ini(c.ini);
    load_health_settings();
    EXPECT_EQ(health_settings().busy_status, c.busy_status);
    EXPECT_NE(read_ini().find(c.written), std::string::npos) << read_ini();
    EXPECT_EQ(logged("[Health] BusyStatus error!! probes answered 200."), c.error_line);
  }
}

}  // namespace
}  // namespace tenvarix::routing::test

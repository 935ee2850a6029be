#include "simcare/call_limit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "routing/call_events.h"
#include "routing/invite_routing.h"
#include "routing/routing_test_env.h"
#include "routing/sip_dispatch.h"
#include "simcare/simcare_feature.h"
#include "simcare/simcare_settings.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::simcare::test {
namespace {

using routing::test::invite_text;
using routing::test::loopback_addr;
using routing::test::ManualClock;
using routing::test::RoutingTest;
using routing::test::sip_text;

const common::SockAddr kPbx = loopback_addr("127.0.1.1", 5080);
const common::SockAddr kDevice = loopback_addr("127.0.2.1", 5062);

struct Sent {
  std::string text;
  std::string to;
};
std::vector<Sent> g_sent;

int record_send(const void* data, size_t size, const common::SockAddr& to) {
  char to_text[sipmsg::kIpPortTextSize];
  g_sent.push_back(
      {std::string(static_cast<const char*>(data), size), sipmsg::sockaddr_text(to_text, sizeof to_text, to)});
  return static_cast<int>(size);
}

std::string replace_line(std::string text, const std::string& prefix, const std::string& line) {
  const size_t at = text.find("\r\n" + prefix);
  if (at == std::string::npos) return text;
  const size_t end = text.find("\r\n", at + 2);
  return text.replace(at + 2, end - at - 2, line);
}

// The device's 200 OK to the INVITE it received: its Vias, its tag, its Contact.
std::string device_ok(const std::string& forwarded_invite) {
  std::string text = forwarded_invite;
  text.replace(0, text.find("\r\n"), "SIP/2.0 200 OK");
  text = replace_line(text, "To:", "To: <sip:100@127.0.0.1>;tag=dev9");
  text = replace_line(text, "Contact:", "Contact: <sip:ch1@127.0.2.1:5062>");
  return text;
}

// A response to one of the system's BYEs, as a peer answers it: its Via and dialog headers copied.
std::string answer_of(const std::string& bye, const char* status) {
  std::string text = bye;
  text.replace(0, text.find("\r\n"), status);
  return text;
}

std::string header(const std::string& text, const std::string& name) {
  const size_t at = text.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t begin = at + 4 + name.size();
  return text.substr(begin, text.find("\r\n", begin) - begin);
}

class CallLimitTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    common::set_clock_hooks(&ManualClock::kHooks);
    ManualClock::tick = 1000;
    common::str_copy(channels::site_config().uri_host_ex, "127.0.0.1:5060");
    common::str_copy(channels::site_config().uri_host_ql, "127.0.0.5:5060");
    make_idle_channels(2, 5062);
    call_limit_reset_for_test();
    call_limit_settings() = CallLimitSettings{};
    ASSERT_TRUE(routing::register_call_feature(call_limit_feature()));
    g_sent.clear();
    channels::set_sip_send_hook(record_send);
  }
  void TearDown() override {
    channels::set_sip_send_hook(nullptr);
    routing::clear_call_features();
    call_limit_settings() = CallLimitSettings{};
    call_limit_reset_for_test();
    common::set_clock_hooks(nullptr);
    RoutingTest::TearDown();
  }
  void set_limits(int32_t seconds, int32_t channel1_seconds = 0) {
    call_limit_settings().max_call_seconds = seconds;
    call_limit_settings().channel_seconds[0] = channel1_seconds;
    refresh_call_limit_settings();
  }
  // Relays the datagram; the text sent on, "" for none.
  std::string relay(const std::string& text, const common::SockAddr& from) {
    return routing::dispatch_datagram(reply_, text.c_str(), from) ? std::string(reply_.text) : std::string();
  }
  // INVITE, 200 OK, ACK of one call on channel 1; the texts the peers received.
  std::vector<std::string> answered_call() {
    std::vector<std::string> wire;
    wire.push_back(relay(invite_text("lim-1"), kPbx));
    wire.push_back(relay(device_ok(wire[0]), kDevice));
    wire.push_back(
        relay(sip_text({"ACK sip:ch1@127.0.2.1:5062 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-ack1",
                        "From: <sip:pbx@127.0.1.1>;tag=abc", "To: <sip:100@127.0.0.1>;tag=dev9", "Call-ID: lim-1",
                        "CSeq: 1 ACK", "Content-Length: 0"}),
              kPbx));
    return wire;
  }
  void run_at(uint32_t ms_after_answer) { run_call_limits(1000 + ms_after_answer); }
  routing::SipReply reply_;
};

TEST_F(CallLimitTest, WithoutLimitsCallsAreRelayedAsBeforeAndNeverEnded) {
  const std::vector<std::string> without = answered_call();
  run_at(24u * 3600 * 1000);
  EXPECT_TRUE(g_sent.empty());
  for (const std::string& m : log_messages()) EXPECT_EQ(m.find("(limit)"), std::string::npos) << m;

  // The same call with a limit set crosses the relay byte for byte alike.
  channels::record_call(0, "other", "z9hG4bK-0000000000000000", kPbx);
  channels::set_channel_state(0, "idle/1");
  routing::set_rr_position(-1);
  set_limits(60);
  EXPECT_EQ(answered_call(), without);
}

TEST_F(CallLimitTest, AtTheLimitEachSideGetsItsByeUntilItAnswers) {
  set_limits(2);
  const std::vector<std::string> wire = answered_call();
  ASSERT_FALSE(wire[1].empty());
  run_at(1999);
  EXPECT_TRUE(g_sent.empty());
  run_at(2000);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_TRUE(logged(" CH-1 call ended at 2 s (limit)"));

  const Sent to_pbx = g_sent[0];
  const Sent to_device = g_sent[1];
  const struct {
    const Sent& sent;
    const char* to;
    const char* request_line;
    const char* from;
    const char* to_header;
    const char* cseq;
    const char* via_start;
  } sides[] = {
      {to_pbx, "127.0.1.1:5080", "BYE sip:pbx@127.0.1.1:5080 SIP/2.0", "<sip:100@127.0.0.1>;tag=dev9",
       "<sip:pbx@127.0.1.1>;tag=abc", "1 BYE", "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-"},
      {to_device, "127.0.2.1:5062", "BYE sip:ch1@127.0.2.1:5062 SIP/2.0", "<sip:pbx@127.0.1.1>;tag=abc",
       "<sip:100@127.0.0.1>;tag=dev9", "2 BYE", "SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-"},
  };
  for (const auto& side : sides) {
    SCOPED_TRACE(side.to);
    EXPECT_EQ(side.sent.to, side.to);
    EXPECT_EQ(side.sent.text.substr(0, side.sent.text.find("\r\n")), side.request_line);
    EXPECT_EQ(header(side.sent.text, "From"), side.from);
    EXPECT_EQ(header(side.sent.text, "To"), side.to_header);
    EXPECT_EQ(header(side.sent.text, "CSeq"), side.cseq);
    EXPECT_EQ(header(side.sent.text, "Via").rfind(side.via_start, 0), 0u);
    EXPECT_EQ(header(side.sent.text, "Max-Forwards"), "70");
    EXPECT_EQ(header(side.sent.text, "Call-ID"), "lim-1");
  }

  // The PBX answers at once: its 200 is taken, not relayed; the device's BYE
  // goes on being resent until the device answers.
  EXPECT_EQ(relay(answer_of(to_pbx.text, "SIP/2.0 200 OK"), kPbx), "");
  run_at(2500);
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[2].text, to_device.text);
  EXPECT_EQ(relay(answer_of(to_device.text, "SIP/2.0 200 OK"), kDevice), "");
  g_sent.clear();
  run_at(40000);
  EXPECT_TRUE(g_sent.empty());
  // A late retransmission of the answer is still ours.
  EXPECT_EQ(relay(answer_of(to_device.text, "SIP/2.0 200 OK"), kDevice), "");
}

// A device whose 200 OK has no Contact still gets its BYE: at the address
// the INVITE went to, with the INVITE's Request-URI, so that the GSM call and
// the SIM's minutes end with the limit.
TEST_F(CallLimitTest, ADeviceWithoutContactGetsItsByeWhereTheInviteWent) {
  set_limits(2);
  const std::string invite = relay(invite_text("lim-1"), kPbx);
  std::string ok = device_ok(invite);
  const size_t contact = ok.find("\r\nContact:");
  ok.erase(contact, ok.find("\r\n", contact + 2) - contact);
  ASSERT_FALSE(relay(ok, kDevice).empty());
  run_at(2000);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1].to, "127.0.2.1:5062");
  EXPECT_EQ(g_sent[1].text.substr(0, g_sent[1].text.find("\r\n")), "BYE sip:100@127.0.0.1:5060 SIP/2.0");
  EXPECT_EQ(header(g_sent[1].text, "To"), "<sip:100@127.0.0.1>;tag=dev9");
}

TEST_F(CallLimitTest, UnansweredByesFollowTimerEAndStopAtTimerF) {
  set_limits(2);
  (void)answered_call();
  // Sends at 0, 0.5, 1.5, 3.5, 7.5, 11.5, ... s after the first (T1 doubling to
  // T2 = 4 s), none from 32 s on; both sides alike.
  std::vector<uint32_t> sends;
  for (uint32_t t = 2000; t <= 2000 + 40000; t += 100) {
    const size_t before = g_sent.size();
    run_at(t);
    if (g_sent.size() != before) {
      EXPECT_EQ(g_sent.size() - before, 2u) << t;
      sends.push_back(t - 2000);
    }
  }
  const std::vector<uint32_t> expected = {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500};
  EXPECT_EQ(sends, expected);
}

TEST_F(CallLimitTest, CallsEndedBySidesOrNotAnsweredAreLeftAlone) {
  set_limits(2);
  std::vector<std::string> wire = answered_call();
  EXPECT_NE(relay(sip_text({"BYE sip:ch1@127.0.2.1:5062 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-bye1",
                            "From: <sip:pbx@127.0.1.1>;tag=abc", "To: <sip:100@127.0.0.1>;tag=dev9", "Call-ID: lim-1",
                            "CSeq: 2 BYE", "Content-Length: 0"}),
                  kPbx),
            "");
  // A late retransmission of the INVITE's 200 does not start the clock again.
  (void)relay(device_ok(wire[0]), kDevice);
  run_at(5000);
  EXPECT_TRUE(g_sent.empty());

  // A call not yet answered is not ended either.
  channels::set_channel_state(1, "idle/1");
  (void)relay(invite_text("lim-2"), kPbx);
  run_at(60000);
  EXPECT_TRUE(g_sent.empty());
}

TEST_F(CallLimitTest, ChannelValueComesBeforeTheDefault) {
  const struct {
    int32_t all;
    int32_t channel1;
    uint32_t ends_at_ms;
  } cases[] = {{0, 3, 3000}, {10, 3, 3000}, {4, 0, 4000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ends_at_ms);
    call_limit_reset_for_test();
    channels::set_channel_state(0, "idle/1");
    channels::record_call(0, "old", "z9hG4bK-0000000000000000", kPbx);
    routing::set_rr_position(-1);
    set_limits(c.all, c.channel1);
    (void)answered_call();
    g_sent.clear();
    run_at(c.ends_at_ms - 100);
    EXPECT_TRUE(g_sent.empty());
    run_at(c.ends_at_ms);
    EXPECT_EQ(g_sent.size(), 2u);
  }
}

TEST_F(CallLimitTest, WithContactReplacedEachSideGetsItsOwnContactBack) {
  channels::site_config().replace_contact = true;
  set_limits(2);
  const std::vector<std::string> wire = answered_call();
  // The relay showed each side the other's Contact under the system's host.
  EXPECT_EQ(header(wire[0], "Contact"), "<sip:pbx@127.0.0.5:5060>");
  EXPECT_EQ(header(wire[1], "Contact"), "<sip:ch1@127.0.0.1:5060>");
  run_at(2000);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[0].text.substr(0, g_sent[0].text.find("\r\n")), "BYE sip:pbx@127.0.1.1:5080 SIP/2.0");
  EXPECT_EQ(g_sent[1].text.substr(0, g_sent[1].text.find("\r\n")), "BYE sip:ch1@127.0.2.1:5062 SIP/2.0");
}

// Behind the PBX's record-routing proxy the device's 200 carries the
// system's own entry on top of the proxy's: the BYE towards the PBX goes
// through the proxy alone, the one towards the device through no one, and a
// re-INVITE either side sent in between is counted in its CSeq.
TEST_F(CallLimitTest, BehindAProxyTheByesRouteBeyondTheSystemsOwnEntry) {
  channels::site_config().replace_contact = true;
  set_limits(2);
  const common::SockAddr proxy = loopback_addr("127.0.7.1", 5060);
  const std::string invite =
      replace_line(invite_text("lim-1"), "Max-Forwards:", "Record-Route: <sip:127.0.7.1;lr>\r\nMax-Forwards: 70");
  const std::string forwarded = relay(invite, proxy);
  ASSERT_EQ(header(forwarded, "Record-Route"), "<sip:127.0.0.5:5060;lr>");
  ASSERT_NE(relay(device_ok(forwarded), kDevice), "");
  const std::string reinvite =
      sip_text({"INVITE sip:pbx@127.0.0.5:5060 SIP/2.0", "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-re41;rport",
                "Route: <sip:127.0.0.5:5060;lr>", "Route: <sip:127.0.7.1;lr>", "From: <sip:100@127.0.0.1>;tag=dev9",
                "To: <sip:pbx@127.0.1.1>;tag=abc", "Call-ID: lim-1", "CSeq: 41 INVITE",
                "Contact: <sip:ch1@127.0.2.1:5064>", "Content-Length: 0"});
  const std::string relayed = relay(reinvite, kDevice);
  ASSERT_EQ(relayed.substr(0, relayed.find("\r\n")), "INVITE sip:pbx@127.0.1.1:5080 SIP/2.0");
  run_at(2000);
  ASSERT_EQ(g_sent.size(), 2u);
  const Sent& to_pbx = g_sent[0];
  const Sent& to_device = g_sent[1];
  EXPECT_EQ(to_pbx.to, "127.0.7.1:5060");
  EXPECT_EQ(to_pbx.text.substr(0, to_pbx.text.find("\r\n")), "BYE sip:pbx@127.0.1.1:5080 SIP/2.0");
  EXPECT_EQ(header(to_pbx.text, "Route"), "<sip:127.0.7.1;lr>");
  EXPECT_EQ(to_pbx.text.find("127.0.0.5:5060;lr"), std::string::npos) << to_pbx.text;
  EXPECT_EQ(header(to_pbx.text, "CSeq"), "42 BYE");
  EXPECT_EQ(to_device.to, "127.0.2.1:5062");
  EXPECT_EQ(to_device.text.substr(0, to_device.text.find("\r\n")), "BYE sip:ch1@127.0.2.1:5064 SIP/2.0");
  EXPECT_EQ(header(to_device.text, "Route"), "") << to_device.text;
}

TEST_F(CallLimitTest, SettingsAreReadWrittenBackAndListed) {
  write_ini("[My]\r\nIP=127.0.0.1\r\n[SimLimit]\r\nMaxCallSeconds=90\r\nMaxCallSeconds2=30\r\nMaxCallSeconds1=-5\r\n");
  channels::set_channel_count(2);
  load_call_limit_settings();
  EXPECT_EQ(call_limit_seconds(0), 90);  // a negative own value counts as none
  EXPECT_EQ(call_limit_seconds(1), 30);
  EXPECT_TRUE(call_limit_settings().any);
  const std::string ini = read_ini();
  EXPECT_NE(ini.find("MaxCallSeconds=90"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MaxCallSeconds1=-5"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MaxCallSeconds2=30"), std::string::npos) << ini;
  const std::vector<std::string> rows = set_rows();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "[SimLimit]|MaxCallSeconds|90"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "|MaxCallSeconds2|30"), rows.end());

  write_ini("[My]\r\nIP=127.0.0.1\r\n");
  load_call_limit_settings();
  EXPECT_FALSE(call_limit_settings().any);
}

// The SIP loop turns for the limit only while an answered call is limited
// or a BYE of the system's is being sent, at the pace of the records' scan.
TEST_F(CallLimitTest, TheLoopTurnsOnlyWhileALimitedCallOrItsByesAreLive) {
  const auto turn_at = [](uint32_t tick) {
    ManualClock::tick = tick;
    return routing::call_events_turn(true);
  };
  (void)answered_call();
  EXPECT_EQ(turn_at(2000), routing::kNoTurnNeeded) << "no limit set";
  call_limit_reset_for_test();
  set_limits(2);
  EXPECT_EQ(turn_at(3000), routing::kNoTurnNeeded) << "a limit, but no answered call";
  channels::set_channel_state(0, "idle/1");
  ManualClock::tick = 10000;
  (void)answered_call();
  EXPECT_EQ(turn_at(10000), kCallLimitTurnMs) << "scanned at once, then at its pace";
  EXPECT_EQ(turn_at(10040), kCallLimitTurnMs - 40) << "the next scan is not due yet";
  EXPECT_EQ(turn_at(12000), kCallLimitTurnMs) << "at the limit the BYEs leave and their resends follow";
  EXPECT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(turn_at(12000 + kByeGiveUpMs), routing::kNoTurnNeeded) << "past Timer F nothing is left to send";
}

}  // namespace
}  // namespace tenvarix::simcare::test

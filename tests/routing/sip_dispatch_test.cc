#include "routing/sip_dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "routing/routing_test_env.h"
#include "routing/sip_trace.h"

namespace tenvarix::routing::test {
namespace {

const common::SockAddr kPbx = loopback_addr("127.0.1.1", 5080);

class SipDispatchTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    common::str_copy(channels::site_config().uri_host_ex, "127.0.0.1:5060");
    common::str_copy(channels::site_config().uri_host_ql, "127.0.0.1:5060");
    make_idle_channels(2, 5062);
  }
  SipReply reply_;
};

TEST_F(SipDispatchTest, SipDatagramTest) {
  static const struct {
    const char* text;
    bool sip;
  } cases[] = {
      {"###KXVOIP-REPORT:ID=10000", true}, {"###KXVOIP", true}, {"x SIP/2.0 y", true},
      {"12345678ack:ID=10000", false},     {"SIP/2", false},    {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_sip_datagram(c.text), c.sip);
  }
}

// The first-line shortcut may only ever say yes where a search of the whole
// text says yes: every text below must be classified as the plain search
// classifies it, whether the version sits on the first line, later, cut by
// a line end or a NUL, or nowhere.
TEST_F(SipDispatchTest, SipDatagramTestMatchesWholeTextSearch) {
  static const char* const cases[] = {
      "INVITE sip:a@b SIP/2.0\r\nVia: x\r\n",
      "SIP/2.0 200 OK\r\n",
      "SIP/2.0",
      "SIP/2.0x",
      "INVITE sip:a@b SIP/2.0 \r\nVia: SIP/2.0/UDP h\r\n",  // blank after the version
      "INVITE sip:a@b SIP/1.0\r\nVia: SIP/2.0/UDP h\r\n",   // only in the Via
      "hello\r\n\r\nbody SIP/2.0",                          // only in a body
      "hello\nSIP/2.0\n",                                   // second line, LF only
      "hello SIP/2.\r0\r\n",                                // cut by a CR
      "\r\nSIP/2.0",                                        // empty first line
      "SIP/2.",
      "IP/2.0",
      "xSIP/2.0",
      "12345678ack:ID=10000 SIP/2.0 later",
      "12345678ack:ID=10000",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_sip_datagram(text), std::strstr(text, "SIP/2.0") != nullptr);
  }
  // A NUL ends the text for both: a version after it does not count.
  const char with_nul[] = "hello\0SIP/2.0\r\n";
  EXPECT_FALSE(is_sip_datagram(with_nul));
}

TEST_F(SipDispatchTest, MessageTrafficIsRecognised) {
  static const struct {
    const char* text;
    bool message;
  } cases[] = {
      {"MESSAGE sip:a SIP/2.0\r\nCSeq: 1 MESSAGE\r\n", true},
      {"SIP/2.0 200 OK\r\nCSeq: 1 MESSAGE\r\n\r\n", true},
      {"SIP/2.0 200 OK\r\nCseq: 1 MESSAGE\r\n\r\n", true},
      {"SIP/2.0 200 OK\r\nCSeq: 1 MESSAGE", false},  // no CR after the header
      {"SIP/2.0 200 OK\r\nCSeq: 1 OPTIONS\r\nX: MESSAGE\r\n", false},
      {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r\n", false},
      {"MESSAGEX sip:a SIP/2.0\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_message_traffic(c.text), c.message);
  }
}

TEST_F(SipDispatchTest, ReportsAreNeitherAnsweredNorTraced) {
  EXPECT_FALSE(dispatch_datagram(reply_, "###KXVOIP-REPORT:ID=10000,CH=1,STATE=idle/1;", kPbx));
  EXPECT_EQ(trace_files(), "");
}

TEST_F(SipDispatchTest, MessageAndItsAnswerAreNotTraced) {
  const std::string message =
      sip_text({"MESSAGE sip:127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080", "Call-ID: m1", "CSeq: 2 MESSAGE"});
  ASSERT_TRUE(dispatch_datagram(reply_, message.c_str(), kPbx));
  EXPECT_EQ(std::string(reply_.text).rfind("SIP/2.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(trace_files(), "");
}

TEST_F(SipDispatchTest, RequestsAndRepliesAreTracedVerbatim) {
  const std::string options =
      sip_text({"OPTIONS sip:127.0.0.1 SIP/2.0", "Call-ID: o1", "CSeq: 3 OPTIONS", "Subject: 100%s %d %n"});
  // No channel holds o1, and without a Via no answer can go back.
  EXPECT_FALSE(dispatch_datagram(reply_, options.c_str(), kPbx));
  const std::string reg = sip_text(
      {"REGISTER sip:127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080", "Call-ID: r1", "CSeq: 4 REGISTER"});
  ASSERT_TRUE(dispatch_datagram(reply_, reg.c_str(), kPbx));
  const std::string trace = trace_files();
  EXPECT_NE(trace.find("] <- 127.0.1.1:5080\r\n" + options), std::string::npos) << trace;
  EXPECT_NE(trace.find("] <- 127.0.1.1:5080\r\n" + reg), std::string::npos);
  EXPECT_NE(trace.find("] -> 127.0.1.1:5080\r\n" + std::string(reply_.text)), std::string::npos);
  EXPECT_NE(trace.find("\r\n -- \r\n[ "), std::string::npos);
}

TEST_F(SipDispatchTest, SipVersionWithoutSpaceIsARequest) {
  channels::record_call(1, "routed", "z9hG4bK-routed", kPbx);
  channels::site_config().trying_first = true;
  // As a response this would be the device's own Trying, dropped; as a
  // request it is forwarded towards the device with the system's Via.
  const std::string text = sip_text({"SIP/2.0100 Trying", "Via: SIP/2.0/UDP 127.0.1.1:5080", "Call-ID: routed"});
  ASSERT_TRUE(dispatch_datagram(reply_, text.c_str(), kPbx));
  const std::string relayed = reply_.text;
  const std::string own =
      std::string("\r\nVia: SIP/2.0/UDP ") + channels::site_config().uri_host_ql + ";branch=z9hG4bK-";
  EXPECT_LT(relayed.find(own), relayed.find("\r\nVia: SIP/2.0/UDP 127.0.1.1:5080")) << relayed;
  const std::string response = sip_text({"SIP/2.0 100 Trying", "Via: SIP/2.0/UDP 127.0.1.1:5080", "Call-ID: routed"});
  EXPECT_FALSE(dispatch_datagram(reply_, response.c_str(), kPbx));
}

// A channel holds its initial Call-ID until its first call, so a device can
// name it before there is any caller; and a channel whose device host never
// resolved has no device address. Neither side's text may be relayed to the
// empty address 0.0.0.0:0.
TEST_F(SipDispatchTest, NothingIsRelayedToAPeerTheChannelDoesNotHave) {
  channels::set_channel_count(3);
  channels::set_channel_site(2, "", "5062", "", 0);  // an empty host never resolves
  EXPECT_FALSE(channels::resolve_device_addr(2, nullptr));
  channels::record_call(2, "unresolved", "z9hG4bK-unresolved", kPbx);
  const common::SockAddr device = loopback_addr("127.0.2.1", 5062);
  static const struct {
    const char* first_line;
    const char* call_id;
    bool from_device;
  } cases[] = {
      {"SIP/2.0 200 OK", "initial0", true},
      {"BYE sip:4000@127.0.1.1:5080 SIP/2.0", "initial0", true},
      {"BYE sip:100@127.0.0.1 SIP/2.0", "unresolved", false},
      {"SIP/2.0 180 Ringing", "unresolved", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first_line) + " " + c.call_id);
    const std::string call_id = std::string("Call-ID: ") + c.call_id;
    const std::string text = sip_text({c.first_line, "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-unresolved",
                                       "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-pbx1", call_id.c_str(),
                                       "CSeq: 1 INVITE", "Content-Length: 0"});
    reply_ = SipReply{};
    EXPECT_FALSE(dispatch_datagram(reply_, text.c_str(), c.from_device ? device : kPbx));
    common::SockAddr out{};
    EXPECT_EQ(channels::forward_target(c.from_device ? 0 : 2, c.from_device ? device : kPbx, out),
              channels::ForwardDirection::kNone);
  }
}

}  // namespace
}  // namespace tenvarix::routing::test

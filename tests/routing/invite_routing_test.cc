// INVITE routing, in-call forwarding, REGISTER and MESSAGE, through the
// handlers with the reply they ask the loop to send.
#include "routing/invite_routing.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/metrics.h"
#include "common/views.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/register_message.h"
#include "routing/routing_test_env.h"
#include "routing/sip_dispatch.h"

namespace tenvarix::routing::test {
namespace {

const common::SockAddr kPbx = loopback_addr("127.0.1.1", 5080);
constexpr uint16_t kDevicePort = 5062;

class InviteRoutingTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    channels::SiteConfig& site = channels::site_config();
    common::str_copy(site.uri_host_ex, "127.0.0.1:5060");
    common::str_copy(site.uri_host_ql, "127.0.0.1:5061");
    common::str_copy(site.redirect_contact, "127.0.0.8:5060");
    make_idle_channels(4, kDevicePort);
  }
  static common::SockAddr device(int index) {
    return loopback_addr(("127.0.2." + std::to_string(index + 1)).c_str(), kDevicePort);
  }
  static bool same(const common::SockAddr& a, const common::SockAddr& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
  }
  static std::string branch_of(int index) {
    char branch[channels::kBranchSize];
    channels::channel_copy_branch(index, branch, sizeof branch);
    return branch;
  }
  // Routes a new call and returns the channel it went to (-1 for all-busy).
  int route(const std::string& call_id) {
    EXPECT_TRUE(handle_invite(reply_, invite_text(call_id).c_str(), kPbx));
    for (int i = 0; i < channels::channel_count(); ++i) {
      if (same(reply_.to, device(i))) return i;
    }
    return -1;
  }
  std::string reply_text() const { return reply_.text; }

  SipReply reply_;
};

TEST_F(InviteRoutingTest, RoundRobinOverIdleChannelsThenAllBusy) {
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(route("call-" + std::to_string(n)), n);
    const std::string sent = reply_text();
    const std::string via = "\r\nVia: SIP/2.0/UDP 127.0.0.1:5061;branch=" + branch_of(n) +
                            "\r\nVia: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-pbx1\r\n";
    EXPECT_NE(sent.find(via), std::string::npos) << sent;
    EXPECT_EQ(branch_of(n).rfind("z9hG4bK-", 0), 0u);
    EXPECT_EQ(branch_of(n).size(), 24u);
    EXPECT_EQ(common::view_cell(common::ViewId::kStatus, n, 6), "INVITE/2");
    EXPECT_EQ(common::view_cell(common::ViewId::kStatus, n, 7), "127.0.1.1:5080");
    EXPECT_TRUE(same(channels::channel_caller_addr(n), kPbx));
    EXPECT_TRUE(logged(" 127.0.1.1:5080 -> CH-" + std::to_string(n + 1)));
  }
  EXPECT_EQ(route("call-4"), -1);
  EXPECT_TRUE(same(reply_.to, kPbx));
  EXPECT_EQ(reply_text().rfind("SIP/2.0 600 Busy Everywhere\r\n", 0), 0u);
  EXPECT_EQ(rr_position(), 3);  // a failed search ends where it began
}

TEST_F(InviteRoutingTest, SearchStartsAfterTheLastChannelExamined) {
  channels::set_channel_state(1, "busy/1");
  channels::set_channel_state(3, "checking");
  set_rr_position(0);
  EXPECT_EQ(route("a"), 2);
  EXPECT_EQ(route("b"), 0);
  EXPECT_EQ(route("c"), -1);
}

// A device's idle report can come before the poller has first asked the
// channel and built its address; until then an INVITE sent there would go to
// 0.0.0.0:0 and be lost, so the channel is passed over.
TEST_F(InviteRoutingTest, ChannelWithoutDeviceAddressTakesNoCallUntilItIsBuilt) {
  channels::set_channel_count(5);
  const std::string port = std::to_string(kDevicePort);
  channels::set_channel_site(4, "127.0.2.5", port.c_str(), "", 0);
  channels::set_channel_state(4, "idle/1");
  for (int i = 0; i < 4; ++i) channels::set_channel_state(i, "listen/0");
  EXPECT_EQ(route("early"), -1);
  EXPECT_TRUE(same(reply_.to, kPbx));
  EXPECT_EQ(reply_text().rfind("SIP/2.0 600 Busy Everywhere\r\n", 0), 0u);
  EXPECT_EQ(channels::channel_record(4).idle.load(), 1);  // not taken: no "INVITE/2"
  ASSERT_TRUE(channels::resolve_device_addr(4, nullptr));
  EXPECT_EQ(route("later"), 4);
}

TEST_F(InviteRoutingTest, SmsChannelsAreNeverChosen) {
  channels::set_channel_count(2);
  channels::channel_record(0).mobile_mode = 1;
  EXPECT_EQ(route("a"), 1);
  EXPECT_EQ(route("b"), -1);
  EXPECT_EQ(channels::channel_record(0).idle.load(), 1);
}

TEST_F(InviteRoutingTest, RetransmissionGoesToTheSameChannelWithTheSameBranch) {
  ASSERT_EQ(route("again"), 0);
  const std::string first = reply_text();
  const std::string branch = branch_of(0);
  ASSERT_EQ(route("again"), 0);
  EXPECT_EQ(reply_text(), first);
  EXPECT_EQ(branch_of(0), branch);
  EXPECT_EQ(channels::channel_record(1).idle.load(), 1);
  EXPECT_EQ(route("next"), 1);
}

TEST_F(InviteRoutingTest, AllBusyAnswers) {
  static const struct {
    int32_t status;
    const char* custom;
    const char* status_line;
  } cases[] = {
      {302, "", "SIP/2.0 302 Moved Temporarily\r\n"},
      {404, "", "SIP/2.0 404 Not Found\r\n"},
      {486, "", "SIP/2.0 486 Busy Here\r\n"},
      {503, "", "SIP/2.0 503 Service Unavailable\r\n"},
      {9999, "480 Temporarily Unavailable", "SIP/2.0 480 Temporarily Unavailable\r\n"},
      {480, "", "SIP/2.0 600 Busy Everywhere\r\n"},
      {600, "", "SIP/2.0 600 Busy Everywhere\r\n"},
  };
  channels::set_channel_count(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    channels::site_config().all_busy_status = c.status;
    common::str_copy(channels::site_config().all_busy_text, c.custom);
    ASSERT_EQ(route("busy"), -1);
    EXPECT_TRUE(same(reply_.to, kPbx));
    EXPECT_EQ(reply_text().rfind(c.status_line, 0), 0u) << reply_text();
    const char* contact = c.status == 302 ? "Contact: <sip:100@127.0.0.8:5060>\r\n"
                                          : "Contact: <sip:100@127.0.0.1:5060>\r\n";
    EXPECT_NE(reply_text().find(contact), std::string::npos);
  }
}

TEST_F(InviteRoutingTest, RedirectLimitsMaxForwards) {
  channels::set_channel_count(0);
  channels::site_config().all_busy_status = 302;
  channels::site_config().redirect_max_forwards = 12;
  route("redirect");
  EXPECT_NE(reply_text().find("\r\nMax-Forwards: 12\r\n"), std::string::npos);
}

TEST_F(InviteRoutingTest, SmsPbxInviteIsDeclinedWithoutTakingAChannel) {
  channels::SmsPbxEntry entry;
  entry.addr = loopback_addr("127.0.3.1", 0);
  channels::set_sms_pbx_entries(&entry, 1);
  const common::SockAddr sms_pbx = loopback_addr("127.0.3.1", 4567);
  ASSERT_TRUE(handle_invite(reply_, invite_text("sms-1", "0911000111").c_str(), sms_pbx));
  EXPECT_EQ(reply_text().rfind("SIP/2.0 486 Busy Here\r\n", 0), 0u);
  EXPECT_TRUE(same(reply_.to, sms_pbx));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(channels::channel_record(i).idle.load(), 1);
}

TEST_F(InviteRoutingTest, InviteWithoutCallIdSendsNothing) {
  const std::string no_call_id = sip_text({"INVITE sip:100@127.0.0.1 SIP/2.0",
                                           "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-1"});
  EXPECT_FALSE(handle_invite(reply_, no_call_id.c_str(), kPbx));
  EXPECT_EQ(channels::channel_record(0).idle.load(), 1);
}

// Our Via adds 65 bytes towards a device, less the 6 of a ";rport" that it
// answers (invite_text has one); the forward holds 2047.
constexpr size_t kLongestForwardable = 1988;
constexpr size_t kLongestWithoutRport = 1982;

std::string padded(std::string text, size_t length) {
  text.resize(length, 'a');
  return text;
}

// The Contact host "h" becomes uri_host_ql, 13 bytes longer.
std::string short_contact_invite(size_t length) {
  return padded(sip_text({"INVITE sip:100@127.0.0.1:5060 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-1",
                          "Call-ID: contact", "CSeq: 1 INVITE", "Contact: <sip:pbx@h>"}),
                length);
}

// What could not be forwarded used to take a channel and send nothing; it is
// answered now, before any channel is looked at.
TEST_F(InviteRoutingTest, UnforwardableInvitesAreAnsweredWithoutTakingAChannel) {
  common::metrics_reset_for_test();
  const struct {
    const char* name;
    std::string text;
    bool replace_contact;
    const char* status_line;  // nullptr: forwarded
  } cases[] = {
      {"NoVia", sip_text({"INVITE sip:100@127.0.0.1 SIP/2.0", "Call-ID: no-via", "CSeq: 1 INVITE"}), false,
       "SIP/2.0 400 Bad Request\r\n"},
      {"ViaOnlyInTheBody",
       sip_text({"INVITE sip:100@127.0.0.1 SIP/2.0", "Call-ID: body-via", "CSeq: 1 INVITE", ""}) +
           "Via: SIP/2.0/UDP 127.0.1.1:5080\r\n",
       false, "SIP/2.0 400 Bad Request\r\n"},
      {"RportAtTheVeryEnd",
       "INVITE sip:100@127.0.0.1 SIP/2.0\r\nCall-ID: cut\r\nCSeq: 1 INVITE\r\nVia: SIP/2.0/UDP 127.0.1.1:5080;rport",
       false, "SIP/2.0 400 Bad Request\r\n"},
      {"OneByteTooLong", padded(invite_text("big"), kLongestForwardable + 1), false,
       "SIP/2.0 513 Message Too Large\r\n"},
      {"ContactHostGrowsPastTheLimit", short_contact_invite(kLongestWithoutRport - 5), true,
       "SIP/2.0 513 Message Too Large\r\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channels::site_config().replace_contact = c.replace_contact;
    ASSERT_TRUE(handle_invite(reply_, c.text.c_str(), kPbx));
    EXPECT_TRUE(same(reply_.to, kPbx));
    EXPECT_EQ(reply_text().rfind(c.status_line, 0), 0u) << reply_text();
    EXPECT_NE(reply_text().find("\r\nCSeq: 1 INVITE\r\n"), std::string::npos) << reply_text();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(channels::channel_record(i).idle.load(), 1);
    EXPECT_EQ(rr_position(), -1);
    ++n;
  }
  EXPECT_EQ(common::metrics_value(common::Counter::kInvitesMalformed), 3u);
  EXPECT_EQ(common::metrics_value(common::Counter::kInvitesTooLarge), 2u);
  EXPECT_EQ(common::metrics_value(common::Counter::kInvitesRouted), 0u);

  // At the limit, and without the Contact step, each one is a call.
  channels::site_config().replace_contact = false;
  ASSERT_TRUE(handle_invite(reply_, padded(invite_text("at-limit"), kLongestForwardable).c_str(), kPbx));
  EXPECT_TRUE(same(reply_.to, device(0)));
  EXPECT_EQ(std::string(reply_.text).size(), 2047u);
  EXPECT_TRUE(handle_invite(reply_, short_contact_invite(kLongestWithoutRport - 5).c_str(), kPbx));
  EXPECT_TRUE(same(reply_.to, device(1)));
  EXPECT_EQ(common::metrics_value(common::Counter::kInvitesRouted), 2u);
}

TEST_F(InviteRoutingTest, RefusalsLogOneLineASecondCountingTheRest) {
  const std::string no_via = sip_text({"INVITE sip:100@127.0.0.1 SIP/2.0", "Call-ID: no-via", "CSeq: 1 INVITE"});
  const std::string too_long = padded(invite_text("big"), kLongestForwardable + 1);
  // A second after any earlier test's refusals: this one opens a window.
  ManualClock::tick += 1000;
  ASSERT_TRUE(handle_invite(reply_, no_via.c_str(), kPbx));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(handle_invite(reply_, no_via.c_str(), kPbx));
  ManualClock::tick += 999;
  ASSERT_TRUE(handle_invite(reply_, no_via.c_str(), kPbx));
  ManualClock::tick += 1;
  ASSERT_TRUE(handle_invite(reply_, too_long.c_str(), kPbx));
  std::vector<std::string> refusals;
  for (const std::string& m : log_messages()) {
    if (m.find(" INVITE refused: ") != std::string::npos) refusals.push_back(m);
  }
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0].rfind(" 127.0.1.1:5080 INVITE refused: 400 Bad Request", 0), 0u) << refusals[0];
  EXPECT_EQ(refusals[1], " 127.0.1.1:5080 INVITE refused: 513 Message Too Large (4 more not logged)");
}

// A call's later INVITE that cannot be forwarded is answered the same way.
TEST_F(InviteRoutingTest, UnforwardableReInviteIsAnsweredAndLeavesTheCall) {
  ASSERT_EQ(route("held"), 0);
  const std::string branch = branch_of(0);
  const std::string re_invite = sip_text({"INVITE sip:100@127.0.0.1 SIP/2.0", "Call-ID: held", "CSeq: 2 INVITE"});
  ASSERT_TRUE(handle_invite(reply_, re_invite.c_str(), kPbx));
  EXPECT_TRUE(same(reply_.to, kPbx));
  EXPECT_EQ(reply_text().rfind("SIP/2.0 400 Bad Request\r\n", 0), 0u) << reply_text();
  EXPECT_EQ(branch_of(0), branch);
  EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 0, 6), "INVITE/2");
  EXPECT_EQ(route("next"), 1);
}

// The later messages of a call routed to channel 0, from either side.
struct InCallCase {
  const char* name;
  bool from_device;
  const char* start_line;
  bool forwarded;
  const char* log_line;  // "" for none
};

class InCallForwardingTest : public InviteRoutingTest,
                         public ::testing::WithParamInterface<InCallCase> {};

TEST_P(InCallForwardingTest, ForwardsToTheOtherSide) {
  const InCallCase& c = GetParam();
  channels::site_config().trying_first = true;
  channels::site_config().replace_contact = true;
  ASSERT_EQ(route("in-call"), 0);
  const std::string our_via = "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=" + branch_of(0);
  const std::string text =
      sip_text({c.start_line, c.from_device ? our_via.c_str() : "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-2",
                "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-pbx1", "Call-ID: in-call",
                "CSeq: 1 INVITE", "Contact: <sip:peer@127.0.9.9:5070>"});
  const common::SockAddr sender = c.from_device ? device(0) : kPbx;
  const bool response = std::string(c.start_line).rfind("SIP/2.0 ", 0) == 0;
  const bool sent = response ? handle_response(reply_, text.c_str(), sender)
                             : handle_in_dialog_request(reply_, text.c_str(), sender);
  ASSERT_EQ(sent, c.forwarded);
  if (std::string(c.log_line).empty()) {
    for (const std::string& m : log_messages()) {
      EXPECT_EQ(m.find("CANCEL"), std::string::npos);
      EXPECT_EQ(m.find("BYE"), std::string::npos);
    }
  } else {
    EXPECT_TRUE(logged(c.log_line));
  }
  if (!c.forwarded) return;
  const std::string out = reply_text();
  EXPECT_TRUE(same(reply_.to, c.from_device ? kPbx : device(0)));
  if (c.from_device) {
    EXPECT_EQ(out.find(our_via), std::string::npos);
    EXPECT_NE(out.find("Contact: <sip:peer@127.0.0.1:5060>\r\n"), std::string::npos) << out;
  } else {
    EXPECT_NE(out.find("\r\n" + our_via + "\r\nVia: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-2"),
              std::string::npos) << out;
    EXPECT_NE(out.find("Contact: <sip:peer@127.0.0.1:5061>\r\n"), std::string::npos) << out;
  }
  EXPECT_EQ(out.rfind(c.start_line, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InCallForwardingTest,
    ::testing::Values(
        InCallCase{"DeviceTrying", true, "SIP/2.0 100 Trying", false, ""},
        InCallCase{"DeviceRinging", true, "SIP/2.0 180 Ringing", true, ""},
        InCallCase{"DeviceOk", true, "SIP/2.0 200 OK", true, ""},
        InCallCase{"PbxAck", false, "ACK sip:100@127.0.0.1 SIP/2.0", true, ""},
        InCallCase{"PbxBye", false, "BYE sip:100@127.0.0.1 SIP/2.0", true, " 127.0.1.1:5080 BYE at CH-1"},
        InCallCase{"DeviceBye", true, "BYE sip:pbx@127.0.1.1 SIP/2.0", true, " CH-1 BYE"},
        InCallCase{"PbxCancel", false, "CANCEL sip:100@127.0.0.1 SIP/2.0", true,
                   " 127.0.1.1:5080 CANCEL at CH-1"},
        InCallCase{"DeviceCancel", true, "CANCEL sip:pbx@127.0.1.1 SIP/2.0", true, " CH-1 CANCEL"},
        InCallCase{"LowerCaseCancel", false, "cancel sip:100@127.0.0.1 SIP/2.0", true, ""}),
    [](const ::testing::TestParamInfo<InCallCase>& info) { return std::string(info.param.name); });

TEST_F(InviteRoutingTest, DeviceTryingIsForwardedWhenTryingFirstIsOff) {
  ASSERT_EQ(route("t"), 0);
  const std::string our_via = "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=" + branch_of(0);
  const std::string trying = sip_text({"SIP/2.0 100 Trying", our_via.c_str(), "Call-ID: t"});
  ASSERT_TRUE(handle_response(reply_, trying.c_str(), device(0)));
  EXPECT_EQ(reply_text(), sip_text({"SIP/2.0 100 Trying", "Call-ID: t"}));
}

TEST_F(InviteRoutingTest, ResponsesOutsideAnyCall) {
  ASSERT_EQ(route("known"), 0);
  const std::string unknown = sip_text({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 127.0.0.1", "Call-ID: other"});
  EXPECT_FALSE(handle_response(reply_, unknown.c_str(), device(0)));
  // From the device's host but another port: towards the device, Via added.
  const std::string known = sip_text({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 127.0.2.1:5999", "Call-ID: known"});
  ASSERT_TRUE(handle_response(reply_, known.c_str(), loopback_addr("127.0.2.1", 5999)));
  EXPECT_TRUE(same(reply_.to, device(0)));
  EXPECT_NE(reply_text().find(branch_of(0)), std::string::npos);
}

TEST_F(InviteRoutingTest, RegisterIsAcceptedWithFixedExpiry) {
  const std::string with_contact =
      sip_text({"REGISTER sip:127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-r",
                "To: <sip:8001@127.0.0.1>", "Call-ID: reg-1", "CSeq: 1 REGISTER",
                "Contact: <sip:8001@127.0.2.1:5062>", "Expires: 3600"});
  const common::SockAddr gateway = device(0);
  ASSERT_TRUE(dispatch_request(reply_, with_contact.c_str(), gateway));
  EXPECT_TRUE(same(reply_.to, gateway));
  EXPECT_EQ(reply_text().rfind("SIP/2.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(reply_text().find("\r\nExpires: 300\r\n"), std::string::npos);
  EXPECT_NE(reply_text().find("\r\nContact: <sip:8001@127.0.0.1:5060>\r\n"), std::string::npos);

  const std::string longer_method = sip_text({"REGISTERX sip:127.0.0.1 SIP/2.0", "Call-ID: reg-2"});
  ASSERT_TRUE(dispatch_request(reply_, longer_method.c_str(), gateway));
  EXPECT_EQ(reply_text().find("Contact:"), std::string::npos);
}

TEST_F(InviteRoutingTest, MessageWithoutReportIsAcceptedAndChangesNothing) {
  const std::string message = sip_text({"MESSAGE sip:127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.5.1:5070",
                                        "Call-ID: msg-1", "CSeq: 7 MESSAGE", "Content-Length: 5"}) +
                              "hello";
  const common::SockAddr other = loopback_addr("127.0.5.1", 5070);
  ASSERT_TRUE(dispatch_request(reply_, message.c_str(), other));
  EXPECT_EQ(reply_text().rfind("SIP/2.0 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(same(reply_.to, other));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(channels::channel_record(i).idle.load(), 1);
}

}  // namespace
}  // namespace tenvarix::routing::test

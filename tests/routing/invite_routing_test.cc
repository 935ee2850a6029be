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
    use_own_hosts();
    common::str_copy(channels::site_config().redirect_contact, "127.0.0.8:5060");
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
  // The Via lines of a message, each with its CR LF, as a response to it
  // carries them back.
  static std::string vias_of(const std::string& msg) {
    std::string vias;
    for (size_t at = msg.find("\r\nVia:"); at != std::string::npos; at = msg.find("\r\nVia:", at + 2)) {
      vias += msg.substr(at + 2, msg.find("\r\n", at + 2) - at);
    }
    return vias;
  }
  static std::string top_via(const std::string& msg) {
    const std::string vias = vias_of(msg);
    return vias.substr(0, vias.find("\r\n"));
  }
  // The branch of a message's top Via.
  static std::string top_branch(const std::string& msg) {
    const std::string via = top_via(msg);
    const size_t at = via.find(";branch=");
    return at == std::string::npos ? "" : via.substr(at + 8, via.find(';', at + 8) - at - 8);
  }
  static bool relay_branch_form(const std::string& branch) {
    return branch.size() == 24 && branch.rfind("z9hG4bK-", 0) == 0 &&
           branch.find_first_not_of("0123456789abcdef", 8) == std::string::npos;
  }

  SipReply reply_;
};

TEST_F(InviteRoutingTest, RoundRobinOverIdleChannelsThenAllBusy) {
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(route("call-" + std::to_string(n)), n);
    const std::string sent = reply_text();
    // The system's Via on top, the PBX's below it with its rport answered
    // and its source noted, though the same as its sent-by (RFC 3581 4).
    EXPECT_EQ(vias_of(sent), "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=" + top_branch(sent) +
                                 "\r\nVia: SIP/2.0/UDP 127.0.1.1:5080;rport=5080;branch=z9hG4bK-pbx1;"
                                 "received=127.0.1.1\r\n")
        << sent;
    EXPECT_TRUE(relay_branch_form(top_branch(sent))) << sent;
    EXPECT_NE(sent.find("\r\nMax-Forwards: 69\r\n"), std::string::npos) << sent;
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
    const char* contact =
        c.status == 302 ? "Contact: <sip:100@127.0.0.8:5060>\r\n" : "Contact: <sip:100@127.0.0.1:5060>\r\n";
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
  const std::string no_call_id =
      sip_text({"INVITE sip:100@127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-1"});
  EXPECT_FALSE(handle_invite(reply_, no_call_id.c_str(), kPbx));
  EXPECT_EQ(channels::channel_record(0).idle.load(), 1);
}

// Our Via adds 65 bytes towards a device; invite_text's ";rport" gets its
// value ("=5080", 5 more), the PBX's Via its source (";received=127.0.1.1",
// 19 more) and its Max-Forwards stays two digits; the forward holds 2047.
// The short-Contact INVITE has no rport and no Max-Forwards, so
// "\r\nMax-Forwards: 70" (18) is added instead.
constexpr size_t kReceivedLength = 19;
constexpr size_t kLongestForwardable = 2047 - 65 - 5 - kReceivedLength;
constexpr size_t kLongestWithoutRport = 2047 - 65 - 18 - kReceivedLength;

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

// The later messages of a call routed to channel 0, from either side. A
// response from the device carries back the Vias the INVITE reached it with.
struct InCallCase {
  const char* name;
  bool from_device;
  const char* start_line;
  const char* via;  // the sender's own top Via of a request ("" for a response)
  bool forwarded;
  const char* log_line;  // "" for none
  bool invite_branch;    // leaves under the branch the INVITE left with
};

class InCallForwardingTest : public InviteRoutingTest, public ::testing::WithParamInterface<InCallCase> {};

TEST_P(InCallForwardingTest, ForwardsToTheOtherSide) {
  const InCallCase& c = GetParam();
  channels::site_config().trying_first = true;
  channels::site_config().replace_contact = true;
  ASSERT_EQ(route("in-call"), 0);
  const std::string invite = reply_text();
  const bool response = std::string(c.start_line).rfind("SIP/2.0 ", 0) == 0;
  const std::string text = std::string(c.start_line) + "\r\n" +
                           (response ? vias_of(invite) : std::string(c.via) + "\r\n") +
                           sip_text({"Call-ID: in-call", "CSeq: 1 INVITE", "Contact: <sip:peer@127.0.9.9:5070;ob>"});
  const common::SockAddr sender = c.from_device ? device(0) : kPbx;
  const bool sent =
      response ? handle_response(reply_, text.c_str(), sender) : handle_in_dialog_request(reply_, text.c_str(), sender);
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
  EXPECT_EQ(out.rfind(c.start_line, 0), 0u);
  // The Contact keeps its user and parameters; host and port are the side's.
  EXPECT_NE(out.find(c.from_device ? "Contact: <sip:peer@127.0.0.1:5060;ob>\r\n"
                                   : "Contact: <sip:peer@127.0.0.1:5061;ob>\r\n"),
            std::string::npos)
      << out;
  if (response) {
    // The system's Via is gone; the PBX's is on top again, as the INVITE
    // reached the device.
    EXPECT_EQ(vias_of(out), "Via: SIP/2.0/UDP 127.0.1.1:5080;rport=5080;branch=z9hG4bK-pbx1;received=127.0.1.1\r\n")
        << out;
    return;
  }
  const char* own = c.from_device ? "127.0.0.1:5060" : "127.0.0.1:5061";
  EXPECT_EQ(top_via(out), std::string("Via: SIP/2.0/UDP ") + own + ";branch=" + top_branch(out)) << out;
  EXPECT_TRUE(relay_branch_form(top_branch(out))) << out;
  EXPECT_EQ(top_branch(out) == top_branch(invite), c.invite_branch) << out;
}

constexpr const char* kInviteVia = "Via: SIP/2.0/UDP 127.0.1.1:5080;rport;branch=z9hG4bK-pbx1";
constexpr const char* kDeviceVia = "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-dev1;rport";

INSTANTIATE_TEST_SUITE_P(
    Calls, InCallForwardingTest,
    ::testing::Values(
        InCallCase{"DeviceTrying", true, "SIP/2.0 100 Trying", "", false, "", false},
        InCallCase{"DeviceRinging", true, "SIP/2.0 180 Ringing", "", true, "", false},
        InCallCase{"DeviceOk", true, "SIP/2.0 200 OK", "", true, "", false},
        // RFC 3261 17.1.1.3: the ACK of a failure is part of the INVITE's
        // transaction; the ACK of a 2xx is a new one (13.2.2.4).
        InCallCase{"PbxAckOfAFailure", false, "ACK sip:100@127.0.0.1 SIP/2.0", kInviteVia, true, "", true},
        InCallCase{"PbxAckOfA2xx", false, "ACK sip:100@127.0.0.1 SIP/2.0",
                   "Via: SIP/2.0/UDP 127.0.1.1:5080;rport;branch=z9hG4bK-ack2", true, "", false},
        InCallCase{"PbxBye", false, "BYE sip:100@127.0.0.1 SIP/2.0",
                   "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-bye", true, " 127.0.1.1:5080 BYE at CH-1", false},
        InCallCase{"DeviceBye", true, "BYE sip:pbx@127.0.1.1 SIP/2.0", kDeviceVia, true, " CH-1 BYE", false},
        // 9.1: the CANCEL carries its INVITE's Via, and leaves as it did.
        InCallCase{"PbxCancel", false, "CANCEL sip:100@127.0.0.1 SIP/2.0", kInviteVia, true,
                   " 127.0.1.1:5080 CANCEL at CH-1", true},
        InCallCase{"DeviceCancel", true, "CANCEL sip:pbx@127.0.1.1 SIP/2.0", kDeviceVia, true, " CH-1 CANCEL", false},
        InCallCase{"LowerCaseCancel", false, "cancel sip:100@127.0.0.1 SIP/2.0", kInviteVia, true, "", true}),
    [](const ::testing::TestParamInfo<InCallCase>& info) { return std::string(info.param.name); });

TEST_F(InviteRoutingTest, DeviceTryingIsForwardedWhenTryingFirstIsOff) {
  ASSERT_EQ(route("t"), 0);
  const std::string trying = "SIP/2.0 100 Trying\r\n" + vias_of(reply_text()) + "Call-ID: t\r\n\r\n";
  ASSERT_TRUE(handle_response(reply_, trying.c_str(), device(0)));
  EXPECT_EQ(reply_text(),
            "SIP/2.0 100 Trying\r\nVia: SIP/2.0/UDP 127.0.1.1:5080;rport=5080;branch=z9hG4bK-pbx1;"
            "received=127.0.1.1\r\nCall-ID: t\r\n\r\n");
}

// A response is relayed only under the system's own Via, which the system
// tells without any state: its sent-by, and the branch derived from the Via
// below it. Anything else would reach a peer with a Via not its own on top.
TEST_F(InviteRoutingTest, ResponsesWithoutTheSystemsViaOnTopAreDropped) {
  ASSERT_EQ(route("known"), 0);
  const std::string ours = top_via(reply_text());
  const std::string pbx = "Via: SIP/2.0/UDP 127.0.1.1:5080;rport=5080;branch=z9hG4bK-pbx1";
  std::string forged = ours;
  forged.replace(forged.size() - 4, 4, forged.compare(forged.size() - 4, 4, "0000") == 0 ? "1111" : "0000");
  const struct {
    const char* name;
    std::string vias;
    bool relayed;
  } cases[] = {
      {"the system's own", ours + "\r\n" + pbx + "\r\n", true},
      {"no Via of the system's", pbx + "\r\n", false},
      {"the system's sent-by under a branch not derived from the Via below", forged + "\r\n" + pbx + "\r\n", false},
      {"another host's Via", "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-0123456789abcdef\r\n" + pbx + "\r\n",
       false},
      {"the system's Via alone", ours + "\r\n", false},
      // The branch binds where the Via below leads: redirected, it no longer matches.
      {"the Via below sent elsewhere", ours + "\r\n" + pbx + ";received=127.0.9.9\r\n", false},
      {"the Via below at another port", ours + "\r\nVia: SIP/2.0/UDP 127.0.1.1:5080;rport=9;branch=z9hG4bK-pbx1\r\n",
       false},
      {"none", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ok = "SIP/2.0 200 OK\r\n" + c.vias + "Call-ID: known\r\nCSeq: 1 INVITE\r\n\r\n";
    reply_ = SipReply{};
    EXPECT_EQ(handle_response(reply_, ok.c_str(), device(0)), c.relayed) << reply_text();
  }
  const std::string unknown = sip_text({"SIP/2.0 200 OK", ours.c_str(), pbx.c_str(), "Call-ID: other"});
  EXPECT_FALSE(handle_response(reply_, unknown.c_str(), device(0))) << "a Call-ID of no call";
}

// RFC 3261 18.2.2, RFC 3581: a response goes where the Via below the
// system's says, with its received and rport, which the system wrote into it
// from where the request came from. Behind a proxy that is the proxy that
// sent the request, not the one that sent the INVITE.
TEST_F(InviteRoutingTest, ResponsesGoWhereTheNextViaSays) {
  const common::SockAddr proxy_a = loopback_addr("127.0.4.1", 5060);
  const common::SockAddr proxy_b = loopback_addr("127.0.4.2", 5070);
  const std::string invite =
      sip_text({"INVITE sip:100@127.0.0.1:5060 SIP/2.0", "Via: SIP/2.0/UDP 127.0.4.1;branch=z9hG4bK-pa",
                "Via: SIP/2.0/UDP 127.0.1.1:5080;rport;branch=z9hG4bK-pbx1", "From: <sip:pbx@127.0.1.1>;tag=abc",
                "To: <sip:100@127.0.0.1>", "Call-ID: proxied", "CSeq: 1 INVITE", "Max-Forwards: 69"});
  ASSERT_TRUE(handle_invite(reply_, invite.c_str(), proxy_a));
  ASSERT_TRUE(same(reply_.to, device(0)));
  const std::string ringing = "SIP/2.0 180 Ringing\r\n" + vias_of(reply_text()) + "Call-ID: proxied\r\n\r\n";
  ASSERT_TRUE(handle_response(reply_, ringing.c_str(), device(0)));
  EXPECT_TRUE(same(reply_.to, proxy_a));

  const struct {
    const char* name;
    std::string via;          // the top Via the BYE came with
    common::SockAddr from;    // and where it came from
    common::SockAddr answer;  // where the device's 200 must go
  } cases[] = {
      {"another proxy", "Via: SIP/2.0/UDP 127.0.4.2:5070;branch=z9hG4bK-pb", proxy_b, proxy_b},
      {"rport asked: the source port", "Via: SIP/2.0/UDP 127.0.4.2:5999;rport;branch=z9hG4bK-pb2", proxy_b, proxy_b},
      {"a name: the received address", "Via: SIP/2.0/UDP proxy.example:5070;branch=z9hG4bK-pb3", proxy_b, proxy_b},
      {"no port: 5060", "Via: SIP/2.0/UDP 127.0.4.1;branch=z9hG4bK-pb4", proxy_b, loopback_addr("127.0.4.2", 5060)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bye = c.via + "\r\nVia: SIP/2.0/UDP 127.0.1.1:5080;rport=5080;branch=z9hG4bK-b\r\n";
    const std::string request =
        "BYE sip:100@127.0.2.1:5062 SIP/2.0\r\n" + bye + "Call-ID: proxied\r\nCSeq: 2 BYE\r\n\r\n";
    ASSERT_TRUE(handle_in_dialog_request(reply_, request.c_str(), c.from));
    ASSERT_TRUE(same(reply_.to, device(0)));
    const std::string ok = "SIP/2.0 200 OK\r\n" + vias_of(reply_text()) + "Call-ID: proxied\r\nCSeq: 2 BYE\r\n\r\n";
    ASSERT_TRUE(handle_response(reply_, ok.c_str(), device(0)));
    EXPECT_TRUE(same(reply_.to, c.answer)) << reply_text();
  }
}

// A hop without the magic cookie names its transaction by fields that a
// response does not carry: its Via cannot be checked, so its answers go to
// the call's recorded side, never where such a Via alone says.
TEST_F(InviteRoutingTest, ACookieLessHopIsAnsweredAtTheRecordedAddress) {
  const std::string invite =
      sip_text({"INVITE sip:100@127.0.0.1:5060 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=old1",
                "From: <sip:pbx@127.0.1.1>;tag=abc", "To: <sip:100@127.0.0.1>", "Call-ID: old", "CSeq: 1 INVITE"});
  ASSERT_TRUE(handle_invite(reply_, invite.c_str(), kPbx));
  std::string vias = vias_of(reply_text());
  vias.replace(vias.find("127.0.1.1:5080;branch=old1"), 26, "127.0.9.9:5999;branch=old1");
  const std::string ok = "SIP/2.0 200 OK\r\n" + vias + "Call-ID: old\r\nCSeq: 1 INVITE\r\n\r\n";
  ASSERT_TRUE(handle_response(reply_, ok.c_str(), device(0)));
  EXPECT_TRUE(same(reply_.to, kPbx));
}

// The device's own requests get the system's Via too, so that the PBX
// answers the system, which hands the answer to the device under the
// device's own Via (rport answered).
TEST_F(InviteRoutingTest, TheDevicesRequestIsAnsweredThroughTheSystem) {
  ASSERT_EQ(route("from-device"), 0);
  const std::string bye =
      sip_text({"BYE sip:pbx@127.0.1.1:5080 SIP/2.0", kDeviceVia, "Call-ID: from-device", "CSeq: 7 BYE"});
  ASSERT_TRUE(handle_in_dialog_request(reply_, bye.c_str(), loopback_addr("127.0.2.1", 5062)));
  EXPECT_TRUE(same(reply_.to, kPbx));
  const std::string relayed = reply_text();
  EXPECT_EQ(vias_of(relayed), "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=" + top_branch(relayed) +
                                  "\r\nVia: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-dev1;rport=5062;"
                                  "received=127.0.2.1\r\n");
  const std::string ok = "SIP/2.0 200 OK\r\n" + vias_of(relayed) + "Call-ID: from-device\r\nCSeq: 7 BYE\r\n\r\n";
  ASSERT_TRUE(handle_response(reply_, ok.c_str(), kPbx));
  EXPECT_TRUE(same(reply_.to, device(0)));
  EXPECT_EQ(vias_of(reply_text()),
            "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-dev1;rport=5062;received=127.0.2.1\r\n");
}

// A re-INVITE is a transaction of its own (RFC 3261 14): it leaves under a
// branch of its own, while a retransmission of the first INVITE leaves under
// the first one's.
TEST_F(InviteRoutingTest, AReinviteLeavesUnderABranchOfItsOwn) {
  ASSERT_EQ(route("re"), 0);
  const std::string first = reply_text();
  const std::string reinvite =
      sip_text({"INVITE sip:100@127.0.2.1:5062 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080;rport;branch=z9hG4bK-re2",
                "From: <sip:pbx@127.0.1.1>;tag=abc", "To: <sip:100@127.0.0.1>;tag=dev", "Call-ID: re", "CSeq: 2 INVITE",
                "Max-Forwards: 70"});
  ASSERT_TRUE(handle_invite(reply_, reinvite.c_str(), kPbx));
  EXPECT_TRUE(same(reply_.to, device(0)));
  EXPECT_TRUE(relay_branch_form(top_branch(reply_text())));
  EXPECT_NE(top_branch(reply_text()), top_branch(first));
  ASSERT_TRUE(handle_invite(reply_, invite_text("re").c_str(), kPbx));
  EXPECT_EQ(reply_text(), first);
  EXPECT_EQ(channels::channel_record(1).idle.load(), 1) << "no second channel";
}

// RFC 3261 16.3 step 3, 16.6 step 3: Max-Forwards goes down by one on every
// relayed request; at 0 the sender gets "483 Too Many Hops" and nothing is
// relayed (an ACK, which is never answered, is dropped).
TEST_F(InviteRoutingTest, MaxForwardsEndsALoop) {
  ASSERT_EQ(route("hops"), 0);
  const struct {
    const char* name;
    const char* start_line;
    const char* max_forwards;  // the header line, or "" for none
    const char* relayed;       // the Max-Forwards line relayed, or nullptr when nothing is
    bool answered;
  } cases[] = {
      {"BYE at 1", "BYE sip:100@127.0.2.1:5062 SIP/2.0", "Max-Forwards: 1", "\r\nMax-Forwards: 0\r\n", false},
      {"BYE at 0", "BYE sip:100@127.0.2.1:5062 SIP/2.0", "Max-Forwards: 0", nullptr, true},
      {"ACK at 0", "ACK sip:100@127.0.2.1:5062 SIP/2.0", "Max-Forwards: 0", nullptr, false},
      {"INFO without one", "INFO sip:100@127.0.2.1:5062 SIP/2.0", "", "\r\nMax-Forwards: 70\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = std::string(c.start_line) + "\r\nVia: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-h\r\n" +
                       "Call-ID: hops\r\nCSeq: 3 BYE\r\n";
    if (c.max_forwards[0] != '\0') text += std::string(c.max_forwards) + "\r\n";
    text += "\r\n";
    reply_ = SipReply{};
    const bool sent = handle_in_dialog_request(reply_, text.c_str(), kPbx);
    EXPECT_EQ(sent, c.relayed != nullptr || c.answered);
    if (c.answered) {
      EXPECT_EQ(reply_text().rfind("SIP/2.0 483 Too Many Hops\r\n", 0), 0u) << reply_text();
      EXPECT_TRUE(same(reply_.to, kPbx));
    }
    if (c.relayed != nullptr) {
      EXPECT_TRUE(same(reply_.to, device(0)));
      EXPECT_NE(reply_text().find(c.relayed), std::string::npos) << reply_text();
    }
  }
  // A new call at 0 takes no channel.
  std::string looped = invite_text("looped");
  looped.replace(looped.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
  ASSERT_TRUE(handle_invite(reply_, looped.c_str(), kPbx));
  EXPECT_EQ(reply_text().rfind("SIP/2.0 483 Too Many Hops\r\n", 0), 0u);
  EXPECT_TRUE(same(reply_.to, kPbx));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(channels::channel_record(i).idle.load(), 1);
}

TEST_F(InviteRoutingTest, RegisterIsAcceptedWithFixedExpiry) {
  const std::string with_contact = sip_text(
      {"REGISTER sip:127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-r", "To: <sip:8001@127.0.0.1>",
       "Call-ID: reg-1", "CSeq: 1 REGISTER", "Contact: <sip:8001@127.0.2.1:5062>", "Expires: 3600"});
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

// [Replace] DeviceTarget: the PBX side's requests reach the device
// addressed to it, the channel's address until the device's dialog has a
// target of its own, then the Contact the device gave. Off, every request
// leaves with the Request-URI it came with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/invite_refusal.h"
#include "routing/invite_routing.h"
#include "routing/routing_test_env.h"

namespace tenvarix::routing::test {
namespace {

const common::SockAddr kPbx = loopback_addr("127.0.1.1", 5080);
const common::SockAddr kDevice = loopback_addr("127.0.2.1", 5062);
constexpr char kDialled[] = "sip:100@127.0.0.1:5060";

// One message of a call in order: from the PBX (a request whose
// Request-URI reaches the device is checked) or from the device.
struct Step {
  const char* what;
  bool from_device;
  std::string text;
  const char* uri_off;  // the Request-URI at the device, DeviceTarget 0 ("" : not a request to it)
  const char* uri_on;   // the same, DeviceTarget 1
};

std::string pbx_request(const std::string& method, const char* to, int cseq, const char* call_id = "dt") {
  return sip_text({(method + " " + kDialled + " SIP/2.0").c_str(), "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-p",
                   "From: <sip:pbx@127.0.1.1>;tag=abc", to, (std::string("Call-ID: ") + call_id).c_str(),
                   ("CSeq: " + std::to_string(cseq) + " " + method).c_str(), "Max-Forwards: 70"});
}

// The device's answer to the INVITE as the system relayed it: every Via
// of the INVITE, a To tag and the device's Contact.
std::string device_answer(const std::string& invite, const std::string& status, const std::string& contact) {
  std::string vias;
  for (size_t at = invite.find("\r\nVia: "); at != std::string::npos; at = invite.find("\r\nVia: ", at + 2)) {
    vias += invite.substr(at + 2, invite.find("\r\n", at + 2) - at);
  }
  return "SIP/2.0 " + status + "\r\n" + vias +
         "From: <sip:pbx@127.0.1.1>;tag=abc\r\nTo: <sip:100@127.0.0.1>;tag=dev\r\n"
         "Call-ID: dt\r\nCSeq: 1 INVITE\r\n" +
         (contact.empty() ? "" : "Contact: <" + contact + ">\r\n") + "\r\n";
}

class DeviceTargetTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    use_own_hosts();
    make_idle_channels(2, 5062);
  }
  // The Request-URI of what reached the device, "" when nothing was sent.
  std::string uri_at_device(bool sent) const {
    if (!sent || reply_.to.sin_port != kDevice.sin_port || reply_.to.sin_addr.s_addr != kDevice.sin_addr.s_addr) {
      return "";
    }
    const std::string text = reply_.text;
    const size_t at = text.find(' ');
    return text.substr(at + 1, text.find(' ', at + 1) - at - 1);
  }
  SipReply reply_;
};

TEST_F(DeviceTargetTest, RequestsTowardsTheDeviceCarryItsAddressThenItsContact) {
  const std::string long_contact = "sip:10000@127.0.2.1:5062;x=" + std::string(240, 'a');
  const char* kTagged = "To: <sip:100@127.0.0.1>;tag=dev";
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    channels::site_config().device_target = on;
    channels::channel_table_reset_for_test();
    make_idle_channels(2, 5062);
    set_rr_position(-1);  // the call on channel 1, device 127.0.2.1
    // The INVITE first; its relayed text is what the device answers.
    ASSERT_TRUE(handle_invite(reply_, invite_text("dt").c_str(), kPbx).send);
    EXPECT_EQ(uri_at_device(true), on ? "sip:100@127.0.2.1:5062" : kDialled);
    const std::string invite = reply_.text;
    const Step steps[] = {
        {"CANCEL of the INVITE", false, pbx_request("CANCEL", "To: <sip:100@127.0.0.1>", 1), kDialled,
         "sip:100@127.0.2.1:5062"},
        {"a 183 sets no target", true, device_answer(invite, "183 Session Progress", "sip:early@127.0.2.1:5062"), "",
         ""},
        {"PRACK in the early dialog", false, pbx_request("PRACK", kTagged, 2), kDialled, "sip:100@127.0.2.1:5062"},
        {"the 200 with the device's Contact", true, device_answer(invite, "200 OK", "sip:10000@127.0.2.1:5062;ob"), "",
         ""},
        {"ACK of the 200", false, pbx_request("ACK", kTagged, 1), kDialled, "sip:10000@127.0.2.1:5062;ob"},
        {"INFO", false, pbx_request("INFO", kTagged, 3), kDialled, "sip:10000@127.0.2.1:5062;ob"},
        {"the device's re-INVITE moves its target", true,
         sip_text({"INVITE sip:pbx@127.0.1.1:5080 SIP/2.0", "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-d2",
                   "From: <sip:100@127.0.0.1>;tag=dev", "To: <sip:pbx@127.0.1.1>;tag=abc", "Call-ID: dt",
                   "CSeq: 7 INVITE", "Contact: <sip:10000@127.0.2.1:5062;moved>"}),
         "", ""},
        {"BYE after it", false, pbx_request("BYE", kTagged, 4), kDialled, "sip:10000@127.0.2.1:5062;moved"},
        {"a re-INVITE whose Contact is too long to keep", true,
         sip_text({"INVITE sip:pbx@127.0.1.1:5080 SIP/2.0", "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-d3",
                   "From: <sip:100@127.0.0.1>;tag=dev", "To: <sip:pbx@127.0.1.1>;tag=abc", "Call-ID: dt",
                   "CSeq: 8 INVITE", ("Contact: <" + long_contact + ">").c_str()}),
         "", ""},
        {"no cut target: the address again", false, pbx_request("BYE", kTagged, 5), kDialled, "sip:100@127.0.2.1:5062"},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      const common::SockAddr sender = step.from_device ? kDevice : kPbx;
      const bool response = step.text.rfind("SIP/2.0 ", 0) == 0;
      const bool sent = response ? handle_response(reply_, step.text.c_str(), sender)
                                 : handle_in_dialog_request(reply_, step.text.c_str(), sender);
      if (step.from_device) {
        EXPECT_TRUE(sent);
        continue;
      }
      EXPECT_EQ(uri_at_device(sent), on ? step.uri_on : step.uri_off) << reply_.text;
    }
  }
  channels::site_config().device_target = false;
}

// An INVITE that fits as it came, and would not with the device's longer
// address in its Request-URI, still reaches the device, as it came.
TEST_F(DeviceTargetTest, AnInviteAtTheLimitLeavesAsItCame) {
  channels::site_config().device_target = true;
  const std::string head = sip_text({"INVITE sip:100@h SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-p",
                                     "From: <sip:pbx@127.0.1.1>;tag=abc", "To: <sip:100@h>", "Call-ID: big",
                                     "CSeq: 1 INVITE", "Max-Forwards: 70"});
  std::string invite;
  for (size_t pad = 1; pad < 2048; ++pad) {
    const std::string longer = head.substr(0, head.size() - 2) + "X-Pad: " + std::string(pad, 'p') + "\r\n\r\n";
    if (check_invite_forwardable(longer.c_str(), kPbx) != InviteVerdict::kForwardable) break;
    invite = longer;
  }
  ASSERT_FALSE(invite.empty());
  ASSERT_TRUE(handle_invite(reply_, invite.c_str(), kPbx).send);
  EXPECT_EQ(uri_at_device(true), "sip:100@h");
  channels::site_config().device_target = false;
}

TEST_F(DeviceTargetTest, ANewCallForgetsTheTargetOfTheCallBefore) {
  channels::site_config().device_target = true;
  ASSERT_TRUE(handle_invite(reply_, invite_text("first").c_str(), kPbx).send);
  EXPECT_EQ(channels::set_channel_device_target(0, "sip:old@127.0.2.1:5062"), true);
  channels::record_call(0, "second", "z9hG4bK-second", kPbx);
  char kept[channels::kTargetUriSize];
  channels::channel_copy_device_target(0, kept, sizeof kept);
  EXPECT_STREQ(kept, "");
  EXPECT_FALSE(channels::set_channel_device_target(0, std::string(channels::kTargetUriSize, 'u')));
  channels::channel_copy_device_target(0, kept, sizeof kept);
  EXPECT_STREQ(kept, "") << "a URI too long is not kept cut";
  channels::site_config().device_target = false;
}

TEST_F(DeviceTargetTest, TheSettingIsReadWrittenBackAndOffByDefault) {
  for (const auto& [ini, on] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"[Replace]\r\nDeviceTarget=1\r\n", true}, {"[Replace]\r\nDeviceTarget=2\r\n", false}}) {
    SCOPED_TRACE(ini);
    write_ini("[My]\r\nIP=127.0.0.1\r\n[Info]\r\nTotal=1\r\n[VoipIP]\r\n1=127.0.2.1\r\n" + ini);
    reset_views();
    ASSERT_TRUE(channels::load_site_configuration());
    EXPECT_EQ(channels::site_config().device_target, on);
    EXPECT_NE(read_ini().find("DeviceTarget="), std::string::npos);
  }
  channels::site_config().device_target = false;
}

}  // namespace
}  // namespace tenvarix::routing::test

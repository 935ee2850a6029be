// The ACK the system sends a device for a failure it moves on from: the
// INVITE's own top Via (RFC 3261 17.1.1.3), whatever the device added to
// its copy of that Via in the failure.
#include <gtest/gtest.h>

#include <string>

#include "app/call_features.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "failover/failover.h"
#include "failover/failover_settings.h"
#include "routing/call_events.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/invite_routing.h"
#include "routing/routing_test_env.h"

namespace tenvarix::failover {
namespace {

using routing::test::loopback_addr;

const common::SockAddr kPbx = loopback_addr("127.0.1.1", 5080);

class FailoverAckTest : public routing::test::RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    use_own_hosts();
    make_idle_channels(6, 5062);  // each case takes two: the failed one and the next
    failover_reset_for_test();
    FailoverSettings settings;
    ASSERT_TRUE(parse_failover_codes("503", settings));
    settings.active = true;
    settings.tries = 2;
    set_failover_settings(settings);
    app::register_call_features();  // failover on the call path, as the program has it
  }
  void TearDown() override {
    routing::clear_call_features();
    set_failover_settings(FailoverSettings{});
    failover_reset_for_test();
    RoutingTest::TearDown();
  }
  static std::string line_of(const std::string& text, const std::string& name) {
    const size_t at = text.find("\r\n" + name + ": ");
    return at == std::string::npos ? "" : text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
  }
};

TEST_F(FailoverAckTest, TheAckCarriesTheSystemsViaAsItWroteIt) {
  const struct {
    const char* name;
    const char* added;  // what the device appends to the system's Via in its answer
  } cases[] = {
      {"as sent", ""},
      {"received of the device", ";received=127.0.0.1"},
      {"received and rport", ";received=127.0.0.1;rport=5061"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string call_id = "fo-" + std::to_string(n++);
    routing::SipReply reply;
    ASSERT_TRUE(routing::handle_invite(reply, routing::test::invite_text(call_id).c_str(), kPbx).send);
    const std::string invite = reply.text;
    const std::string own_via = line_of(invite, "Via");
    ASSERT_EQ(own_via.rfind("Via: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-", 0), 0u) << invite;
    // The failure with every Via of the INVITE, the system's completed by the device.
    std::string vias;
    for (size_t at = invite.find("\r\nVia: "); at != std::string::npos; at = invite.find("\r\nVia: ", at + 2)) {
      vias += invite.substr(at + 2, invite.find("\r\n", at + 2) - at - 2) + (vias.empty() ? c.added : "") + "\r\n";
    }
    const std::string failure = "SIP/2.0 503 Service Unavailable\r\n" + vias +
                                "From: " + line_of(invite, "From").substr(6) +
                                "\r\nTo: <sip:100@127.0.0.1>;tag=dev\r\nCall-ID: " + call_id +
                                "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    const common::SockAddr device = reply.to;
    ASSERT_TRUE(routing::handle_response(reply, failure.c_str(), device));
    const std::string ack = reply.text;
    ASSERT_EQ(ack.rfind("ACK ", 0), 0u) << ack;
    EXPECT_EQ(line_of(ack, "Via"), own_via) << ack;
    EXPECT_EQ(ack.find("received="), std::string::npos) << ack;
  }
}

}  // namespace
}  // namespace tenvarix::failover

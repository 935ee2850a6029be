// The system in the route of a dialog whose Contact it rewrites: its own
// Record-Route on the INVITE behind a proxy, its own Route taken off the
// in-dialog requests, and the device's requests given the PBX side's target
// back, through the handlers with the reply they ask the loop to send.
#include "routing/dialog_route.h"

#include <gtest/gtest.h>

#include <string>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/invite_routing.h"
#include "routing/routing_test_env.h"

namespace tenvarix::routing::test {
namespace {

const common::SockAddr kProxy = loopback_addr("127.0.7.1", 5060);  // the PBX's record-routing proxy
const common::SockAddr kDevice = loopback_addr("127.0.2.1", 5062);
constexpr const char* kOwnRoute = "<sip:127.0.0.1:5061;lr>";  // as the system record-routes itself (ql)
constexpr const char* kProxyRoute = "<sip:127.0.7.1;lr>";
constexpr const char* kPbxContact = "sip:pbx@127.0.1.1:5080;transport=udp";
constexpr const char* kRewrittenContact = "sip:pbx@127.0.0.1:5061;transport=udp";  // what the device got

// The INVITE as the proxy hands it on: its Record-Route (when given) above
// the PBX's Contact.
std::string proxied_invite(const std::string& call_id, const std::string& record_route,
                           const std::string& to = "To: <sip:100@127.0.0.1>",
                           const std::string& contact = std::string("Contact: <") + kPbxContact + ">") {
  const std::string call = "Call-ID: " + call_id;
  const std::string rr = record_route.empty() ? "X-Proxy: none" : "Record-Route: " + record_route;
  return sip_text({"INVITE sip:100@127.0.0.1:5060 SIP/2.0", "Via: SIP/2.0/UDP 127.0.7.1;branch=z9hG4bK-kam1",
                   "Via: SIP/2.0/UDP 127.0.1.1:5080;rport=5080;branch=z9hG4bK-pbx1", rr.c_str(),
                   "From: <sip:pbx@127.0.1.1>;tag=abc", to.c_str(), call.c_str(), "CSeq: 1 INVITE", contact.c_str(),
                   "Max-Forwards: 69", "Content-Length: 0"});
}

// An in-dialog request: request line, top Via, Route lines, then the rest.
std::string request(const std::string& line, const char* via, std::initializer_list<std::string> routes,
                    const std::string& call_id) {
  std::string text = line + "\r\n" + via + "\r\n";
  for (const std::string& r : routes) text += "Route: " + r + "\r\n";
  return text + "From: <sip:pbx@127.0.1.1>;tag=abc\r\nTo: <sip:100@127.0.0.1>;tag=dev\r\nCall-ID: " + call_id +
         "\r\nCSeq: 5 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Every header line named exactly `name`, each ended by CR LF.
std::string lines_named(const std::string& text, const std::string& name) {
  std::string out;
  for (size_t at = text.find("\r\n" + name + ":"); at != std::string::npos;
       at = text.find("\r\n" + name + ":", at + 2)) {
    out += text.substr(at + 2, text.find("\r\n", at + 2) - at);
  }
  return out;
}

bool same(const common::SockAddr& a, const common::SockAddr& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

class DialogRouteTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    use_own_hosts();
    channels::site_config().replace_contact = true;
    make_idle_channels(1, 5062);
  }

  // A call through the proxy on channel 0; the INVITE as it left.
  std::string call(const std::string& call_id, const std::string& record_route = kProxyRoute) {
    EXPECT_TRUE(handle_invite(reply_, proxied_invite(call_id, record_route).c_str(), kProxy));
    EXPECT_TRUE(same(reply_.to, kDevice));
    return reply_.text;
  }

  SipReply reply_;
};

// RFC 3261 16.6 step 4, only while the Contact is rewritten and a proxy
// record-routed: a call without one stays as it was.
TEST_F(DialogRouteTest, TheSystemRecordRoutesTheInviteBehindAProxyOnly) {
  const struct {
    const char* name;
    bool replace_contact;
    const char* record_route;
    const char* to;
    const char* record_routes_out;
  } cases[] = {
      {"behind a proxy, Contact rewritten: on top", true, kProxyRoute, "To: <sip:100@127.0.0.1>",
       "Record-Route: <sip:127.0.0.1:5061;lr>\r\nRecord-Route: <sip:127.0.7.1;lr>\r\n"},
      {"a list of two: on top of both", true, "<sip:127.0.7.1;lr>, <sip:127.0.7.2;lr>", "To: <sip:100@127.0.0.1>",
       "Record-Route: <sip:127.0.0.1:5061;lr>\r\nRecord-Route: <sip:127.0.7.1;lr>, <sip:127.0.7.2;lr>\r\n"},
      {"no proxy record-routed", true, "", "To: <sip:100@127.0.0.1>", ""},
      {"Contact left alone", false, kProxyRoute, "To: <sip:100@127.0.0.1>", "Record-Route: <sip:127.0.7.1;lr>\r\n"},
      {"in a dialog already (To tag): the route set is fixed", true, kProxyRoute, "To: <sip:100@127.0.0.1>;tag=dev",
       "Record-Route: <sip:127.0.7.1;lr>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channels::site_config().replace_contact = c.replace_contact;
    const std::string invite = proxied_invite(std::string("rr-") + c.name, c.record_route, c.to);
    ASSERT_TRUE(handle_invite(reply_, invite.c_str(), kProxy));
    const std::string out = reply_.text;
    EXPECT_EQ(lines_named(out, "Record-Route"), c.record_routes_out) << out;
    // Nothing else differs from the copy without the system's entry.
    std::string without = out;
    const std::string own = std::string("Record-Route: ") + kOwnRoute + "\r\n";
    if (const size_t at = without.find(own); at != std::string::npos) without.erase(at, own.size());
    EXPECT_EQ(lines_named(without, "Record-Route"),
              c.record_route[0] == '\0' ? "" : std::string("Record-Route: ") + c.record_route + "\r\n");
    make_idle_channels(1, 5062);
  }
}

// The 200 carries the route set back, the PBX's then holding the proxy and
// the system; the system's own entry under the name the PBX side reaches it
// by, when the names of the two sides differ (RFC 3261 16.7).
TEST_F(DialogRouteTest, TheAnswerCarriesTheRouteSetUnderTheCallerSideName) {
  const struct {
    const char* name;
    const char* uri_host_ex;
    const char* top_entry;  // as the device copied it
    const char* top_entry_out;
  } cases[] = {
      {"two names", "127.0.0.1:5060", kOwnRoute, "<sip:127.0.0.1:5060;lr>"},
      {"one name", "127.0.0.1:5061", kOwnRoute, kOwnRoute},
      {"another's entry at the system's address keeps its own name", "127.0.0.1:5060", "<sip:127.0.0.1:5061;lr;x>",
       "<sip:127.0.0.1:5061;lr;x>"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::str_copy(channels::site_config().uri_host_ex, c.uri_host_ex);
    const std::string call_id = "rr-answer-" + std::to_string(++n);
    const std::string invite = call(call_id);
    const std::string ok = "SIP/2.0 200 OK\r\n" + lines_named(invite, "Via") + "Record-Route: " + c.top_entry +
                           "\r\nRecord-Route: " + kProxyRoute + "\r\nCall-ID: " + call_id +
                           "\r\nCSeq: 1 INVITE\r\nContact: <sip:ch1@127.0.2.1:5062>\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(handle_response(reply_, ok.c_str(), kDevice));
    EXPECT_EQ(lines_named(reply_.text, "Record-Route"),
              std::string("Record-Route: ") + c.top_entry_out + "\r\nRecord-Route: " + kProxyRoute + "\r\n");
    EXPECT_TRUE(same(reply_.to, kProxy));
    make_idle_channels(1, 5062);
  }
}

// RFC 3261 16.4 and 16.12: the system's own Route comes off, in either
// direction, and only its own; towards the PBX side the request goes to the
// Route after the system's, else to the caller side as before.
TEST_F(DialogRouteTest, OnlyTheSystemsOwnRouteComesOff) {
  constexpr const char* kPbxVia = "Via: SIP/2.0/UDP 127.0.7.1;branch=z9hG4bK-kam9";
  constexpr const char* kDeviceVia = "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-dev9;rport";
  const struct {
    const char* name;
    bool from_device;
    std::initializer_list<std::string> routes;
    const char* routes_out;
    common::SockAddr to;
  } cases[] = {
      {"PBX side, ours by the device-side name", false, {kOwnRoute}, "", kDevice},
      {"PBX side, ours by the caller-side name", false, {"<sip:127.0.0.1:5060;lr>"}, "", kDevice},
      {"PBX side, another's", false, {kProxyRoute}, "Route: <sip:127.0.7.1;lr>\r\n", kDevice},
      {"device, ours then the proxy's on one line",
       true,
       {std::string(kOwnRoute) + ", " + kProxyRoute},
       "Route: <sip:127.0.7.1;lr>\r\n",
       kProxy},
      {"device, ours then the proxy's at its own port",
       true,
       {kOwnRoute, "<sip:127.0.7.1:5070;lr>"},
       "Route: <sip:127.0.7.1:5070;lr>\r\n",
       loopback_addr("127.0.7.1", 5070)},
      {"device, ours alone: to the caller side", true, {kOwnRoute}, "", kProxy},
      {"device, ours below another's: left as it is",
       true,
       {kProxyRoute, kOwnRoute},
       "Route: <sip:127.0.7.1;lr>\r\nRoute: <sip:127.0.0.1:5061;lr>\r\n",
       kProxy},
      {"device, a named proxy after ours: to the caller side",
       true,
       {kOwnRoute, "<sip:proxy.invalid;lr>"},
       "Route: <sip:proxy.invalid;lr>\r\n",
       kProxy},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string call_id = "route-" + std::to_string(++n);
    call(call_id);
    const std::string bye =
        request(c.from_device ? "BYE sip:pbx@127.0.1.1:5080 SIP/2.0" : "BYE sip:ch1@127.0.2.1:5062 SIP/2.0",
                c.from_device ? kDeviceVia : kPbxVia, c.routes, call_id);
    ASSERT_TRUE(handle_in_dialog_request(reply_, bye.c_str(), c.from_device ? kDevice : kProxy));
    EXPECT_EQ(lines_named(reply_.text, "Route"), c.routes_out) << reply_.text;
    EXPECT_TRUE(same(reply_.to, c.to)) << reply_.text;
    EXPECT_EQ(first_line(reply_.text), first_line(bye)) << "a Request-URI not naming the system stays";
    make_idle_channels(1, 5062);
  }
}

// The device addresses the dialog's requests to the Contact the system wrote
// for itself; they leave with the PBX side's own Contact as Request-URI, the
// latest one the PBX side gave (RFC 3261 12.2.1.2).
TEST_F(DialogRouteTest, TheDevicesRequestsGetThePbxTargetBack) {
  constexpr const char* kDeviceVia = "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-dev7;rport";
  const std::string own_line = std::string("BYE ") + kRewrittenContact + " SIP/2.0";
  struct Step {
    const char* name;
    std::string before;  // "P:" a request from the PBX side, "A:" the PBX side's answer to the device, "" none
    std::string line;
    std::string expected;
  };
  const Step steps[] = {
      {"the INVITE's Contact", "", own_line, std::string("BYE ") + kPbxContact + " SIP/2.0"},
      {"not addressed to the system: unchanged", "", "BYE sip:pbx@127.0.1.1:5080 SIP/2.0",
       "BYE sip:pbx@127.0.1.1:5080 SIP/2.0"},
      {"by the caller-side name", "", "BYE sip:pbx@127.0.0.1:5060;transport=udp SIP/2.0",
       std::string("BYE ") + kPbxContact + " SIP/2.0"},
      {"after a re-INVITE from the PBX side",
       "P:INVITE sip:ch1@127.0.2.1:5062 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.7.1;branch=z9hG4bK-kam3\r\n"
       "Route: <sip:127.0.0.1:5061;lr>\r\nTo: <sip:100@127.0.0.1>;tag=dev\r\nCall-ID: %\r\nCSeq: 2 INVITE\r\n"
       "Contact: <sip:pbx@127.0.1.1:5090>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
       own_line, "BYE sip:pbx@127.0.1.1:5090 SIP/2.0"},
      {"after the PBX side's 2xx to a device re-INVITE",
       "A:SIP/2.0 200 OK\r\nCSeq: 3 INVITE\r\n"
       "Contact: <sip:pbx@127.0.1.1:5099;ob>\r\n",
       own_line, "BYE sip:pbx@127.0.1.1:5099;ob SIP/2.0"},
      {"not after its 200 to a BYE", "A:SIP/2.0 200 OK\r\nCSeq: 3 INFO\r\nContact: <sip:elsewhere@127.0.1.1:5111>\r\n",
       own_line, std::string("BYE ") + kPbxContact + " SIP/2.0"},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::string call_id = "target-" + std::to_string(++n);
    const std::string invite = call(call_id);
    if (s.before.rfind("P:", 0) == 0) {
      std::string text = s.before.substr(2);
      text.replace(text.find('%'), 1, call_id);
      ASSERT_TRUE(handle_invite(reply_, text.c_str(), kProxy));
      EXPECT_TRUE(same(reply_.to, kDevice));
      EXPECT_EQ(lines_named(reply_.text, "Route"), "") << reply_.text;
    } else if (s.before.rfind("A:", 0) == 0) {
      // The device's re-INVITE went out through the system; its answer comes back under the system's Via.
      const std::string reinvite = request("INVITE " + std::string(kRewrittenContact) + " SIP/2.0", kDeviceVia,
                                           {kOwnRoute, kProxyRoute}, call_id);
      ASSERT_TRUE(handle_in_dialog_request(reply_, reinvite.c_str(), kDevice));
      const std::string answer = s.before.substr(2, s.before.find("\r\n") + 2 - 2) + lines_named(reply_.text, "Via") +
                                 "Call-ID: " + call_id + "\r\n" + s.before.substr(s.before.find("\r\n") + 2) +
                                 "Content-Length: 0\r\n\r\n";
      ASSERT_TRUE(handle_response(reply_, answer.c_str(), kProxy)) << answer;
      EXPECT_TRUE(same(reply_.to, kDevice));
    }
    const std::string bye = request(s.line, kDeviceVia, {kOwnRoute, kProxyRoute}, call_id);
    ASSERT_TRUE(handle_in_dialog_request(reply_, bye.c_str(), kDevice));
    EXPECT_EQ(first_line(reply_.text), s.expected) << reply_.text;
    EXPECT_TRUE(same(reply_.to, kProxy));
    make_idle_channels(1, 5062);
  }
}

// The kept target is a Contact URI of at most 255 characters: one longer is
// not kept, since a cut one would send the request to another target; the
// device's request then leaves as it came, never with a cut URI.
TEST_F(DialogRouteTest, ALongPbxTargetIsKeptWholeOrNotAtAll) {
  constexpr const char* kDeviceVia = "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-dev8;rport";
  const std::string head = "sip:pbx@127.0.1.1:5080;x=";
  const struct {
    size_t uri_size;
    bool restored;
  } cases[] = {{channels::kTargetUriSize - 1, true}, {channels::kTargetUriSize, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri_size);
    const std::string call_id = "long-" + std::to_string(++n);
    const std::string uri = head + std::string(c.uri_size - head.size(), 'a');
    ASSERT_TRUE(handle_invite(
        reply_, proxied_invite(call_id, kProxyRoute, "To: <sip:100@127.0.0.1>", "Contact: <" + uri + ">").c_str(),
        kProxy));
    const std::string rewritten = "sip:pbx@127.0.0.1:5061;x=" + std::string(c.uri_size - head.size(), 'a');
    const std::string bye = request("BYE " + rewritten + " SIP/2.0", kDeviceVia, {kOwnRoute, kProxyRoute}, call_id);
    ASSERT_TRUE(handle_in_dialog_request(reply_, bye.c_str(), kDevice));
    EXPECT_EQ(first_line(reply_.text), "BYE " + (c.restored ? uri : rewritten) + " SIP/2.0");
    EXPECT_EQ(lines_named(reply_.text, "Route"), std::string("Route: ") + kProxyRoute + "\r\n");
    make_idle_channels(1, 5062);
  }
}

// The system's Record-Route is part of the rewrite that must fit the 2048
// bytes of a datagram: an INVITE that fits only without it is answered
// before a channel is taken, as one too large for the rest of the rewrite.
TEST_F(DialogRouteTest, AnInviteThatFitsOnlyWithoutTheRecordRouteIsRefusedUpFront) {
  const std::string base = proxied_invite("big", kProxyRoute);
  channels::site_config().replace_contact = false;
  ASSERT_TRUE(handle_invite(reply_, base.c_str(), kProxy));
  // Our Via, and the Contact's host and port (127.0.1.1:5080 to 127.0.0.1:5061, same length).
  const size_t growth = std::string(reply_.text).size() - base.size();
  const size_t own_line = std::string("Record-Route: ").size() + std::string(kOwnRoute).size() + 2;
  channels::site_config().replace_contact = true;
  const struct {
    size_t length;
    const char* status_line;  // nullptr: forwarded
  } cases[] = {{2047 - growth - own_line, nullptr},
               {2047 - growth - own_line + 1, "SIP/2.0 513 Message Too Large\r\n"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    make_idle_channels(1, 5062);
    std::string text = proxied_invite("big-" + std::to_string(++n), kProxyRoute);
    text.resize(c.length - 1, 'a');  // the body, its Content-Length aside: no one here reads it
    text += "a";
    ASSERT_TRUE(handle_invite(reply_, text.c_str(), kProxy));
    if (c.status_line == nullptr) {
      EXPECT_TRUE(same(reply_.to, kDevice));
      EXPECT_EQ(std::string(reply_.text).size(), 2047u);
      EXPECT_NE(std::string(reply_.text).find(std::string("Record-Route: ") + kOwnRoute), std::string::npos);
    } else {
      EXPECT_TRUE(same(reply_.to, kProxy));
      EXPECT_EQ(std::string(reply_.text).rfind(c.status_line, 0), 0u) << reply_.text;
      EXPECT_EQ(channels::channel_record(0).idle.load(), 1) << "no channel taken";
    }
  }
}

// With the Contact left alone nothing is kept: the device's requests name the
// PBX side itself.
TEST_F(DialogRouteTest, NoTargetIsKeptWhileTheContactIsLeftAlone) {
  channels::site_config().replace_contact = false;
  call("plain");
  char target[channels::kTargetUriSize] = "old";
  channels::channel_copy_pbx_target(0, target, sizeof target);
  EXPECT_STREQ(target, "");
  make_idle_channels(1, 5062);
  channels::site_config().replace_contact = true;
  call("rewritten");
  channels::channel_copy_pbx_target(0, target, sizeof target);
  EXPECT_STREQ(target, kPbxContact);
}

}  // namespace
}  // namespace tenvarix::routing::test

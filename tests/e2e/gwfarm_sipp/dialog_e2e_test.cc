// A whole dialog through a running Tenvarix between a strict PBX peer (the
// test: it answers at the top Via's address and sends its in-dialog requests
// to the remote target) and the gateway farm: re-INVITEs from both sides,
// and the BYE from either, with [Replace] Contact off and on, and with the
// PBX peer behind a record-routing proxy of its own (the peer's own socket
// plays it: it loose-routes what the farm sends it, RFC 3261 16.12).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/sip_texts.h"

namespace tenvarix::e2e {
namespace {

const std::string kGwfarm = std::string(TENVARIX_BIN_DIR) + "/gwfarm";
constexpr int kWaitMs = 3000;

// RFC 3261 18.2.2 and RFC 3581: a response goes to the top Via's sent-by,
// with received and rport in place of its host and port when present.
sockaddr_in top_via_address(const std::string& msg) {
  std::string via = header_line(msg, "Via");
  via = via.substr(via.find(' ', 5) + 1);
  std::string host = via.substr(0, via.find_first_of(":;"));
  uint16_t port = 5060;
  if (via.find(':') < via.find(';')) port = static_cast<uint16_t>(std::stoi(via.substr(via.find(':') + 1)));
  auto param = [&](const std::string& name) {
    const size_t at = via.find(";" + name + "=");
    if (at == std::string::npos) return std::string();
    const std::string rest = via.substr(at + name.size() + 2);
    return rest.substr(0, rest.find(';'));
  };
  if (!param("received").empty()) host = param("received");
  if (!param("rport").empty()) port = static_cast<uint16_t>(std::stoi(param("rport")));
  return loopback_addr(host, port);
}

// Where a server answers a request that came from `from` (RFC 3261 18.2.1,
// RFC 3581 4): the source address when the top Via asks for rport, else the
// sent-by port at the source's host.
sockaddr_in response_address(const std::string& request, const sockaddr_in& from) {
  const std::string via = header_line(request, "Via");
  const size_t rport = via.find(";rport");
  if (rport != std::string::npos && (rport + 6 == via.size() || via[rport + 6] == ';')) return from;
  sockaddr_in to = top_via_address(request);
  to.sin_addr = from.sin_addr;
  return to;
}

// host:port of the URI in a Contact line.
sockaddr_in contact_address(const std::string& msg) {
  std::string contact = header_line(msg, "Contact");
  std::string uri = contact.substr(contact.find('<') + 1);
  uri = uri.substr(0, uri.find_first_of(">;"));
  uri = uri.substr(uri.find('@') + 1);
  const size_t colon = uri.find(':');
  return loopback_addr(uri.substr(0, colon), colon == std::string::npos ? 5060 : std::stoi(uri.substr(colon + 1)));
}

struct DialogCase {
  int replace_contact;
  bool pbx_hangs_up;
  bool behind_proxy;
};

void PrintTo(const DialogCase& c, std::ostream* os) {
  *os << "Contact=" << c.replace_contact << (c.pbx_hangs_up ? ", BYE from the PBX" : ", BYE from the channel")
      << (c.behind_proxy ? ", behind a proxy" : "");
}

// The request with a Route line below its request line.
std::string with_route(const std::string& request, const std::string& route) {
  const size_t line_end = request.find("\r\n") + 2;
  return request.substr(0, line_end) + "Route: " + route + "\r\n" + request.substr(line_end);
}

class DialogE2eTest : public ::testing::TestWithParam<DialogCase> {
 protected:
  void SetUp() override {
    if (!tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    prefix_ = unique_loopback_prefix();
    ASSERT_TRUE(pbx_.open(prefix_ + "9", 0));
    ASSERT_TRUE(ctl_.open("127.0.0.1", 0));
    const std::string extra = "[Replace]\nTrying=0\nContact=" + std::to_string(GetParam().replace_contact) + "\n";
    ASSERT_TRUE(tenvarix_.start(dir_, channel_ini({prefix_ + "1"}, {5060}), extra)) << tenvarix_.log();
    control_port_ = free_udp_port();
    ASSERT_TRUE(farm_.start({kGwfarm, "--ini", dir_.file("tenvarix.ini"), "--control", std::to_string(control_port_),
                             "--max-seconds", "60", "--no-cdr"},
                            dir_.path(), dir_.file("gwfarm.txt")));
    // The poller's first pass asks the channel; the farm answers with an idle
    // report right after it counts the question. A wait, not a bound: a
    // sanitized program on a loaded machine takes seconds to start.
    bool polled = false;
    for (int waited = 0; waited < 20000 && !polled; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      polled = command("stats").find(" polls=0 ") == std::string::npos;
    }
    ASSERT_TRUE(polled) << farm_.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::string command(const std::string& text) {
    std::string reply;
    for (int waited = 0; waited < kWaitMs; waited += 20) {
      ctl_.send(text, "127.0.0.1", control_port_);
      ctl_.receive(reply, nullptr, kWaitMs);
      if (reply.rfind("error: no call", 0) != 0) break;  // the ACK just sent is not taken yet
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return reply;
  }

  std::string receive(const std::string& needle, sockaddr_in* from = nullptr) {
    std::string text;
    EXPECT_TRUE(pbx_.receive_containing(needle, text, from, kWaitMs)) << "waiting for " << needle;
    return text;
  }

  // The PBX's side of a request from the channel's side: the request, and
  // the answer sent where a real stack sends it. Whichever way it came, it
  // names the PBX's own Contact, and carries the proxy's Route alone; it
  // came through Tenvarix exactly when Tenvarix rewrote the Contact.
  std::string take_and_answer(const std::string& needle) {
    sockaddr_in from{};
    const std::string request = receive(needle, &from);
    EXPECT_TRUE(pbx_.send(response_to(request, "200 OK"), response_address(request, from)));
    const std::string uri = "sip:4000@" + pbx_.host() + ":" + std::to_string(pbx_.port());
    EXPECT_EQ(request.substr(request.find(' ') + 1, uri.size() + 1), uri + " ") << request;
    EXPECT_EQ(header_lines(request, "Route"), GetParam().behind_proxy ? "Route: " + proxy_route() + "\r\n" : "")
        << request;
    const std::string own_via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(tenvarix_.sip_port()) + ";";
    EXPECT_EQ(header_line(request, "Via").rfind(own_via, 0) == 0, GetParam().replace_contact == 1) << request;
    return request;
  }

  std::string proxy_route() const { return "<sip:" + pbx_.host() + ":" + std::to_string(pbx_.port()) + ";lr>"; }
  std::string own_route() const { return "<sip:127.0.0.1:" + std::to_string(tenvarix_.sip_port()) + ";lr>"; }

  std::string pbx_via() const { return "Via: SIP/2.0/UDP " + pbx_.host() + ":" + std::to_string(pbx_.port()) + ";"; }

  TempDir dir_;
  std::string prefix_;
  UdpPeer pbx_, ctl_;
  TenvarixRun tenvarix_;
  Process farm_;
  uint16_t control_port_ = 0;
};

TEST_P(DialogE2eTest, ReinvitesFromBothSidesAndTheByeComplete) {
  PbxCall call;
  call.call_id = "dialog-1";
  call.pbx_host = pbx_.host();
  call.pbx_port = pbx_.port();
  call.target = "127.0.0.1:" + std::to_string(tenvarix_.sip_port());
  const bool proxied = GetParam().behind_proxy;
  if (proxied) call.record_route = proxy_route();
  ASSERT_TRUE(pbx_.send(invite_text(call), "127.0.0.1", tenvarix_.sip_port()));
  const std::string ok = receive("SIP/2.0 200 OK");
  ASSERT_FALSE(ok.empty()) << tenvarix_.log();
  EXPECT_EQ(header_line(ok, "Via").rfind(pbx_via(), 0), 0u) << ok;
  // Tenvarix stays in the route exactly when it rewrote the Contact behind
  // a proxy that stays in it.
  const bool own_in_route = proxied && GetParam().replace_contact == 1;
  EXPECT_EQ(header_lines(ok, "Record-Route"), proxied ? (own_in_route ? "Record-Route: " + own_route() + "\r\n" : "") +
                                                            "Record-Route: " + proxy_route() + "\r\n"
                                                      : "")
      << ok;
  // As the proxy hands the PBX's requests on: with Tenvarix's Route when it
  // is in the route set, else as the PBX wrote them.
  const auto onward = [&](const std::string& request) {
    return own_in_route ? with_route(request, own_route()) : request;
  };
  const std::string tag = to_tag(ok);
  // In-dialog requests go to the remote target: Tenvarix with the Contact
  // rewritten, the channel itself without.
  const sockaddr_in target = contact_address(ok);
  const std::string own = "127.0.0.1:" + std::to_string(tenvarix_.sip_port());
  EXPECT_EQ(addr_text(target) == own, GetParam().replace_contact == 1) << addr_text(target);
  ASSERT_TRUE(pbx_.send(onward(ack_text(call, tag)), target));

  // The PBX holds and resumes: each re-INVITE is answered under its own CSeq.
  int cseq = 1;
  for (const char* direction : {"sendonly", "sendrecv"}) {
    SCOPED_TRACE(direction);
    ++cseq;
    ASSERT_TRUE(pbx_.send(onward(reinvite_text(call, tag, cseq, "-re" + std::to_string(cseq), direction)), target));
    const std::string answered = receive("CSeq: " + std::to_string(cseq) + " INVITE");
    EXPECT_EQ(status_line(answered), "SIP/2.0 200 OK") << answered;
    EXPECT_EQ(header_line(answered, "Via").rfind(pbx_via(), 0), 0u) << answered;
    ASSERT_TRUE(pbx_.send(onward(ack_text(call, tag, cseq)), target));
  }

  // The channel holds and resumes: its re-INVITEs reach the PBX, the PBX's
  // answers reach the channel, whose ACKs come back.
  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(command(step == 1 ? "hold 1" : "resume 1"), "ok\n");
    const std::string reinvite = take_and_answer("CSeq: " + std::to_string(step) + " INVITE");
    EXPECT_EQ(reinvite.rfind("INVITE ", 0), 0u) << reinvite;
    const std::string ack = receive("CSeq: " + std::to_string(step) + " ACK");
    EXPECT_EQ(ack.rfind("ACK sip:4000@" + pbx_.host() + ":" + std::to_string(pbx_.port()) + " ", 0), 0u) << ack;
  }

  if (GetParam().pbx_hangs_up) {
    ++cseq;
    ASSERT_TRUE(pbx_.send(onward(bye_text(call, tag, cseq)), target));
    const std::string bye_ok = receive("CSeq: " + std::to_string(cseq) + " BYE");
    EXPECT_EQ(status_line(bye_ok), "SIP/2.0 200 OK") << bye_ok;
  } else {
    ASSERT_EQ(command("hangup 1"), "ok\n");
    take_and_answer("BYE ");
  }
  // The channel's side took every answer at first sending: nothing it sent
  // had to be repeated, no response reached it with a Via not its own.
  std::string stats;
  for (int waited = 0; waited < kWaitMs; waited += 50) {
    stats = command("stats");
    if (stats.find("completed=1 ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(stats.find("answered=1 failed=0 cancelled=0 completed=1 ended=1 "), std::string::npos) << stats;
  EXPECT_NE(stats.find(" reinvites=2 own_reinvites=2 stray_responses=0"), std::string::npos) << stats;
  std::string late;
  EXPECT_FALSE(pbx_.receive_containing("BYE ", late, nullptr, 700)) << "a BYE was sent again:\n" << late;
}

INSTANTIATE_TEST_SUITE_P(Sides, DialogE2eTest,
                         ::testing::Values(DialogCase{0, true, false}, DialogCase{0, false, false},
                                           DialogCase{1, true, false}, DialogCase{1, false, false},
                                           DialogCase{0, true, true}, DialogCase{0, false, true},
                                           DialogCase{1, true, true}, DialogCase{1, false, true}));

}  // namespace
}  // namespace tenvarix::e2e

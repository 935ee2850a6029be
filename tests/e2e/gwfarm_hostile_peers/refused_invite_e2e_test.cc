// INVITEs that the program cannot forward to a channel: without a Via it can
// stand above, cut short, or too large once its Via is added. Each must be
// answered at once with a final response, so that the PBX can try another
// route, and none may take a channel: a flood of them from any host must
// leave every channel free for the next real call.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_hostile_peers/feed_outcome.h"
#include "e2e/gwfarm_hostile_peers/robust_run.h"
#include "e2e/sip_texts.h"

namespace tenvarix::robustness {
namespace {

constexpr size_t kRewriteMax = 2047;   // the rewritten INVITE, NUL not counted
constexpr size_t kDatagramMax = 2048;  // the SIP port reads no more
constexpr char k400[] = "SIP/2.0 400 Bad Request";
constexpr char k513[] = "SIP/2.0 513 Message Too Large";
constexpr char kRefusedLine[] = " INVITE refused: ";
constexpr char kRefused400[] = "tenvarix_invites_refused_total{status=\"400\"}";
constexpr char kRefused513[] = "tenvarix_invites_refused_total{status=\"513\"}";

std::string request_line(uint16_t sip_port) {
  return "INVITE sip:5551234@127.0.0.1:" + std::to_string(sip_port) + " SIP/2.0\r\n";
}

std::string dialog_headers(const std::string& call_id) {
  return "From: <sip:4000@127.0.0.9>;tag=f1\r\nTo: <sip:5551234@127.0.0.1>\r\nCall-ID: " + call_id +
         "\r\nCSeq: 1 INVITE\r\n";
}

// An INVITE with `via_lines` on top and a text/plain body of `body`.
std::string invite(uint16_t sip_port, const std::string& call_id, const std::string& via_lines,
                   const std::string& body) {
  return request_line(sip_port) + via_lines + dialog_headers(call_id) +
         "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kPbxVia = "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-pbx1\r\n";

// The same INVITE with its body padded so that the whole text is `length`
// bytes long.
std::string invite_of_length(uint16_t sip_port, const std::string& call_id, size_t length) {
  size_t body = length - invite(sip_port, call_id, kPbxVia, "").size();
  // Each digit the Content-Length gains takes one byte of the body.
  while (body > 0 && invite(sip_port, call_id, kPbxVia, std::string(body, 'a')).size() > length) --body;
  return invite(sip_port, call_id, kPbxVia, std::string(body, 'a'));
}

// The longest INVITE from `pbx_host` that still fits once relayed: the
// program's Via added, the PBX's Via given the address it came from (its
// sent-by names another host), and Max-Forwards added (it has none).
size_t longest_forwardable(uint16_t sip_port, const std::string& pbx_host) {
  const std::string own_via =
      "\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_port) + ";branch=z9hG4bK-0123456789abcdef";
  const std::string received = ";received=" + pbx_host;
  const std::string max_forwards = "\r\nMax-Forwards: 70";
  return kRewriteMax - own_via.size() - received.size() - max_forwards.size();
}

struct RefusedCase {
  const char* name;
  std::string (*text)(uint16_t sip_port, const std::string& call_id, const std::string& pbx_host);
  const char* status;
};

const RefusedCase kRefused[] = {
    {"NoVia", [](uint16_t p, const std::string& id, const std::string&) { return invite(p, id, "", ""); }, k400},
    {"ViaOnlyInTheBody",
     [](uint16_t p, const std::string& id, const std::string&) {
       return invite(p, id, "", "Via: SIP/2.0/UDP 127.0.0.7\r\n");
     },
     k400},
    // The text ends inside the Via's rport parameter: cut short.
    {"RportAtTheVeryEnd",
     [](uint16_t p, const std::string& id, const std::string&) {
       return request_line(p) + dialog_headers(id) + "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-pbx1;rport";
     },
     k400},
    {"BareRequestLineWithCallId",
     [](uint16_t, const std::string& id, const std::string&) { return "INVITE x SIP/2.0\r\nCall-ID: " + id; }, k400},
    {"OneByteOverTheRewriteLimit",
     [](uint16_t p, const std::string& id, const std::string& pbx) {
       return invite_of_length(p, id, longest_forwardable(p, pbx) + 1);
     },
     k513},
    {"AtTheDatagramLimit",
     [](uint16_t p, const std::string& id, const std::string&) { return invite_of_length(p, id, kDatagramMax); }, k513},
};

sockaddr_in pbx_address(RobustRun& run) { return e2e::loopback_addr(run.pbx().host(), run.pbx().port()); }

// A real call's INVITE from the PBX; where it went.
std::string good_invite_outcome(RobustRun& run, const std::string& call_id) {
  e2e::PbxCall call;
  call.call_id = call_id;
  call.pbx_host = run.pbx().host();
  call.pbx_port = run.pbx().port();
  call.target = "127.0.0.1:" + std::to_string(run.ports().sip);
  const std::string text = e2e::invite_text(call);
  EXPECT_TRUE(run.pbx().send(text, "127.0.0.1", run.ports().sip));
  if (!run.sip_probe()) return "no answer to the probe after it";
  return outcome_of(run.drain(), RobustRun::kPbxSocket, pbx_address(run), text, run.ports().sip);
}

class RefusedInviteE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    run_.enable_console();
    ASSERT_TRUE(run_.start({Service::kSip})) << run_.log();
    ASSERT_TRUE(run_.make_channels_idle()) << run_.log();
  }

  static constexpr int kChannels = 2;
  RobustRun run_{kChannels};
};

TEST_F(RefusedInviteE2eTest, EachIsAnsweredAtOnceAndTakesNoChannel) {
  int n = 0;
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    const std::string call_id = "refused-" + std::to_string(++n);
    const std::string text = c.text(run_.ports().sip, call_id, run_.pbx().host());
    ASSERT_LE(text.size(), kDatagramMax);
    ASSERT_TRUE(run_.pbx().send(text, "127.0.0.1", run_.ports().sip));
    ASSERT_TRUE(run_.sip_probe()) << run_.log();
    const std::vector<Arrival> arrivals = run_.drain();
    ASSERT_EQ(arrivals.size(), 1u) << "nothing may reach a device, one answer must reach the PBX";
    EXPECT_EQ(arrivals[0].socket, RobustRun::kPbxSocket);
    EXPECT_EQ(e2e::status_line(arrivals[0].text), c.status) << arrivals[0].text;
    EXPECT_TRUE(arrivals[0].text.ends_with("\r\n\r\n")) << arrivals[0].text;
    if (text.find("\r\nCSeq: ") != std::string::npos) {
      EXPECT_EQ(e2e::header_line(arrivals[0].text, "Call-ID"), "Call-ID: " + call_id) << arrivals[0].text;
      EXPECT_EQ(e2e::header_line(arrivals[0].text, "CSeq"), "CSeq: 1 INVITE") << arrivals[0].text;
    }
  }
  // Both channels are still free: two real calls in a row reach a device,
  // without any report in between.
  EXPECT_EQ(good_invite_outcome(run_, "real-1"), kToDevice);
  EXPECT_EQ(good_invite_outcome(run_, "real-2"), kToDevice);

  EXPECT_EQ(run_.metric(kRefused400), 4);
  EXPECT_EQ(run_.metric(kRefused513), 2);
  EXPECT_EQ(run_.metric("tenvarix_invites_routed_total"), 2);
  EXPECT_EQ(run_.metric("tenvarix_all_busy_total"), 0);
  EXPECT_GE(run_.log_count(kRefusedLine), 1) << run_.log();
}

TEST_F(RefusedInviteE2eTest, AtTheRewriteLimitForwardedOneByteMoreRefused) {
  const uint16_t sip = run_.ports().sip;
  const size_t longest = longest_forwardable(sip, run_.pbx().host());
  const std::string fits = invite_of_length(sip, "limit-fits", longest);
  const std::string over = invite_of_length(sip, "limit-over", longest + 1);
  ASSERT_EQ(fits.size(), longest);
  ASSERT_EQ(over.size(), longest + 1);

  ASSERT_TRUE(run_.pbx().send(fits, "127.0.0.1", sip));
  ASSERT_TRUE(run_.sip_probe());
  EXPECT_EQ(outcome_of(run_.drain(), RobustRun::kPbxSocket, pbx_address(run_), fits, sip), kToDevice);
  ASSERT_TRUE(run_.pbx().send(over, "127.0.0.1", sip));
  ASSERT_TRUE(run_.sip_probe());
  EXPECT_EQ(outcome_of(run_.drain(), RobustRun::kPbxSocket, pbx_address(run_), over, sip),
            std::string("answered ") + k513);
}

// The flood that kept every channel busy: any host, a new Call-ID each time.
TEST_F(RefusedInviteE2eTest, AFloodIsAnsweredCountedLoggedBoundedAndLeavesTheChannelsFree) {
  constexpr int kFlood = 200;
  // A batch this small fits the program's socket buffer, so that no
  // datagram of the flood is lost before it is read.
  constexpr int kBatch = 40;
  const auto began = std::chrono::steady_clock::now();
  int answered = 0;
  for (int i = 0; i < kFlood; ++i) {
    const RefusedCase& c = kRefused[i % 4];  // the malformed ones
    ASSERT_TRUE(run_.pbx().send(c.text(run_.ports().sip, "flood-" + std::to_string(i), run_.pbx().host()), "127.0.0.1",
                                run_.ports().sip));
    if ((i + 1) % kBatch != 0) continue;
    ASSERT_TRUE(run_.sip_probe()) << run_.log();
    for (const Arrival& a : run_.drain()) {
      EXPECT_EQ(a.socket, RobustRun::kPbxSocket) << a.text;
      if (e2e::status_line(a.text) == k400) ++answered;
    }
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(answered, kFlood);
  EXPECT_EQ(run_.metric(kRefused400), kFlood);
  EXPECT_EQ(run_.metric("tenvarix_invites_routed_total"), 0);
  // One line per second at most, the rest counted only.
  const int lines = run_.log_count(kRefusedLine);
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, seconds + 1) << run_.log();

  EXPECT_EQ(good_invite_outcome(run_, "after-flood-1"), kToDevice);
  EXPECT_EQ(good_invite_outcome(run_, "after-flood-2"), kToDevice);
  EXPECT_TRUE(run_.normal_call("after-flood-call")) << run_.log();
}

}  // namespace
}  // namespace tenvarix::robustness

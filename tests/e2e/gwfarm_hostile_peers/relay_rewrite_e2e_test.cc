// Messages whose bodies or lower headers look like the header lines that
// the program rewrites or copies: a relay must change the top of the header
// section only, an answer must come from the headers alone, and a message
// whose headers hold no Via the program can stand above is not relayed but
// refused.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_hostile_peers/feed_outcome.h"
#include "e2e/gwfarm_hostile_peers/robust_run.h"

namespace tenvarix::robustness {
namespace {

struct CraftedCase {
  const char* name;
  const char* method;   // INVITE is relayed to a channel, REGISTER answered
  const char* headers;  // after the request line, each line with its CR LF
  const char* body;
  const char* expected;
};

void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

const CraftedCase kCrafted[] = {
    // The PBX's own rport is filled in with its source port (RFC 3581).
    {"TopViaRport", "INVITE", "Via: SIP/2.0/UDP 127.0.0.9:5060;rport;branch=z9hG4bK-pbx1\r\n", "", kToDevice},
    {"TopViaRportWithValue", "INVITE", "Via: SIP/2.0/UDP 127.0.0.9:5060;rport=5060;branch=z9hG4bK-pbx1\r\n", "",
     kToDevice},
    // An rport of a hop further back is that hop's business.
    {"LowerViaRport", "INVITE",
     "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-pbx1\r\nVia: SIP/2.0/UDP 127.0.0.8;rport;branch=z9hG4bK-up\r\n",
     "", kToDevice},
    // Body text is never rewritten: its length is in Content-Length.
    {"RportInTheBody", "INVITE", "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-pbx1\r\n",
     "v=0\r\na=note:x;rport;y\r\n", kToDevice},
    // Compact "v:" is not recognised; a "Via:" in the body must not take our
    // Via into the body. Such an INVITE cannot be forwarded: it is refused.
    {"ViaOnlyInTheBody", "INVITE", "v: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-pbx1\r\n",
     "text\r\nVia: SIP/2.0/UDP 127.0.0.7\r\n", kBadRequest},
    {"BodyStartsWithVia", "INVITE", "v: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-pbx1\r\n",
     "Via: SIP/2.0/UDP 127.0.0.7\r\n", kBadRequest},
    // RFC 3261 §7.3.1: a header name in any letter case, with white space
    // before its colon, is still the Via our own goes above.
    {"ViaInOtherLetterCaseAndSpacedColon", "INVITE", "VIA  : SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-pbx1\r\n", "",
     kToDevice},
    // Header lookalikes in a body stay out of the answer.
    {"RegisterWithHeadersInTheBody", "REGISTER", "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-pbx1\r\n",
     "CSeq: 9 INVITE\r\nCall-ID: not-this-one\r\nFrom: <sip:x@127.0.0.6>\r\n", kOk},
};

std::string crafted_text(const CraftedCase& c, int n, uint16_t sip_port) {
  const std::string body = c.body;
  const std::string method = c.method;
  return method + " sip:5551234@127.0.0.1:" + std::to_string(sip_port) + " SIP/2.0\r\n" + c.headers +
         "From: <sip:4000@127.0.0.9>;tag=f" + std::to_string(n) + "\r\nTo: <sip:5551234@127.0.0.1>\r\n" +
         "Call-ID: crafted-" + std::to_string(n) + "\r\nCSeq: 1 " + method +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class RelayRewriteE2eTest : public ::testing::TestWithParam<CraftedCase> {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
  }
};

TEST_P(RelayRewriteE2eTest, OnlyTheHeaderTopChanges) {
  const CraftedCase& c = GetParam();
  RobustRun run(2);
  ASSERT_TRUE(run.start({Service::kSip})) << run.log();
  ASSERT_TRUE(run.make_channels_idle()) << run.log();
  const std::string text = crafted_text(c, 1, run.ports().sip);
  ASSERT_TRUE(run.pbx().send(text, "127.0.0.1", run.ports().sip));
  ASSERT_TRUE(run.sip_probe()) << run.log();
  const sockaddr_in pbx = e2e::loopback_addr(run.pbx().host(), run.pbx().port());
  EXPECT_EQ(outcome_of(run.drain(), RobustRun::kPbxSocket, pbx, as_held(text), run.ports().sip), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Crafted, RelayRewriteE2eTest, ::testing::ValuesIn(kCrafted),
                         [](const ::testing::TestParamInfo<CraftedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tenvarix::robustness

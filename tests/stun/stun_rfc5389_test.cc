// Binding Requests with RFC 5389's magic cookie: the codec's answers byte by
// byte, and the server with [Stun] Rfc5389 on, off and absent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/views.h"
#include "stun/stun_crc32.h"
#include "stun/stun_message.h"
#include "stun/stun_request.h"
#include "stun/stun_rfc5389.h"
#include "stun_bytes.h"
#include "stun_rfc5389_bytes.h"
#include "stun_test_env.h"

namespace tenvarix::stun::test {
namespace {

using Lines = std::vector<std::string>;

// The mapped address of RFC 5769's sample response, 192.0.2.1:32853.
const StunAddress kSender{0, 1, 32853, 0xC0000201};

// Checks the CRC first against the standard check value for "123456789", then on a whole STUN
// message, where the result still has to be combined with the FINGERPRINT constant.
TEST(StunCrc32, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(stun_crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // RFC 5769 §2.2, the IPv4 sample response, up to its FINGERPRINT.
  const Bytes sample{0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6,
                     0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76,
                     0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1,
                     0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3,
                     0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7};
  // The sample holds 72 bytes, but its length field says 0x3c, 60 bytes after the header. That
  // already counts the 8 bytes of FINGERPRINT, which the CRC requires although they are not
  // hashed.
  EXPECT_EQ(stun_crc32(sample.data(), sample.size()) ^ kFingerprintXor, 0xc07d4c96u);
}

struct DetectCase {
  const char* name;
  Bytes datagram;
  bool rfc5389;
};

class StunRfc5389Detect : public ::testing::TestWithParam<DetectCase> {};

// Asks only whether a datagram belongs to the RFC 5389 path; nothing is parsed further or answered
// here.
TEST_P(StunRfc5389Detect, OnlyBindingRequestsWithTheCookie) {
  const DetectCase& c = GetParam();
  EXPECT_EQ(stun_is_rfc5389_binding(c.datagram.data(), c.datagram.size()), c.rfc5389);
}

// Works on its own copy, so the caller's datagram stays whole. A size above the current one would
// add zeros instead of cutting.
Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// Each negative case departs from the first in one respect: no cookie, another message type, or
// one byte less than a header. The classic request has 10 11 12 13 where the cookie would be.
INSTANTIATE_TEST_SUITE_P(Codec, StunRfc5389Detect,
                         ::testing::Values(DetectCase{"CookieBindingRequest", cookie_message(0x0001, {}), true},
                                           DetectCase{"ClassicBindingRequest", message(0x0001, {}), false},
                                           DetectCase{"CookieBindingIndication", cookie_message(0x0011, {}), false},
                                           DetectCase{"CookieSharedSecretRequest", cookie_message(0x0002, {}), false},
                                           DetectCase{"CookieBindingResponse", cookie_message(0x0101, {}), false},
                                           DetectCase{"NineteenBytes", cut(cookie_message(0x0001, {}), 19), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The answers, as RFC 5389 builds them: header with the request's cookie
// and transaction ID, then the attributes given here, SOFTWARE, FINGERPRINT.
Bytes expected_answer(uint16_t type, std::initializer_list<Bytes> attributes) {
  // The text has 14 bytes and the record says so, with two zeros of padding behind it. The classic
  // server name differs: there the two zeros count as part of the value.
  const Bytes software = attr5389(0x8022, text_value("Tenvarix 0.96p"));
  Bytes m = cookie_message(type, attributes);
  m.insert(m.end(), software.begin(), software.end());
  // cookie_message() counted only the attributes it was given, not the 20 bytes of SOFTWARE added
  // since. with_fingerprint() rewrites the length from the full size before it takes the CRC, so
  // it has to come last.
  return with_fingerprint(m);
}

// The sender's address under the cookie: port 32853 is 0x8055, and 0x8055 ^ 0x2112 = 0xa147;
// 0xC0000201 ^ 0x2112A442 = 0xe112a643.
const Bytes kXorMapped = attr5389(0x0020, Bytes{0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43});
// Must stay below kXorMapped, since constants in one file are initialised from top to bottom and
// this one copies it. The attributes take 12 + 20 + 8 = 40 bytes, so the whole answer has 60.
const Bytes kSuccess = expected_answer(0x0101, {kXorMapped});

// Builds the 420 answer, class 4 and number 20. The ERROR-CODE value is 4 + 17 = 21 bytes and gets
// three bytes of padding. `types` is the list as it stands on the wire, two bytes for each type
// with the high byte first; a single type is padded by two bytes.
Bytes unknown_answer(const Bytes& types) {
  return expected_answer(0x0111, {attr5389(0x0009, Bytes{0,   0,   4,   20,  'U', 'n', 'k', 'n', 'o', 'w', 'n',
                                                         ' ', 'A', 't', 't', 'r', 'i', 'b', 'u', 't', 'e'}),
                                  attr5389(0x000A, types)});
}

struct AnswerCase {
  const char* name;
  Bytes request;
  Bytes answer;  // empty: dropped
  Lines log;
};

class StunRfc5389Answer : public ::testing::TestWithParam<AnswerCase> {};

// A dropped request returns size 0, which makes an empty vector and so matches an empty expected
// answer. The log must match as well, which tells apart the reasons for dropping.
TEST_P(StunRfc5389Answer, BytesAndLogLines) {
  const AnswerCase& c = GetParam();
  common::views_reset_for_test();
  uint8_t out[kStunBufferSize];
  const size_t size = stun_rfc5389_answer(c.request.data(), c.request.size(), kSender, out);
  EXPECT_EQ(Bytes(out, out + size), c.answer);
  EXPECT_EQ(log_messages(), c.log);
}

// Changes only what the header claims, not the bytes that follow. It serves both to create a
// mismatch and to correct the length after bytes were added or removed.
Bytes with_length(Bytes m, uint16_t length) {
  m[2] = static_cast<uint8_t>(length >> 8);
  m[3] = static_cast<uint8_t>(length);
  return m;
}

// The requests are put together so that one rule decides each case. Where bytes are cut or added
// by hand the header length is set again, or the length check would drop the request before the
// rule in question was reached.
std::vector<AnswerCase> answer_cases() {
  const Bytes bare = cookie_message(0x0001, {});
  const Bytes username = attr5389(0x0006, text_value("evtj:h6vY"));  // 9 bytes, 3 of padding
  const Bytes integrity = attr5389(0x0008, Bytes(20, 0x5a));
  const Bytes priority = attr5389(0x0024, u32_value(0x6e0001ff));
  const Bytes change_request = attr5389(0x0003, u32_value(6));
  // Complete, this is 33 bytes: header, attribute header and 9 bytes of text. The table cuts it to
  // 32 and sets the length to 12, so the total is consistent and a multiple of 4, but the
  // attribute still claims 9 bytes where 8 are left.
  Bytes unpadded = cookie_message(0x0001, {attr(0x0006, text_value("evtj:h6vY"))});
  Bytes after_fingerprint = with_fingerprint(bare);
  after_fingerprint.insert(after_fingerprint.end(), username.begin(), username.end());
  // The length becomes 8 + 16 = 24. The CRC was taken when it was 8 and no longer fits, yet the
  // expected line is "FINGERPRINT not last", so the position has to be judged before the value.
  after_fingerprint = with_length(after_fingerprint, static_cast<uint16_t>(after_fingerprint.size() - 20));
  // Two bytes of value instead of four. It is the last attribute, but the table expects the same
  // log line as for one that is followed by others.
  Bytes short_fingerprint = cookie_message(0x0001, {attr5389(0x8028, Bytes{1, 2})});
  // Types below 0x8000 that the server does not know bring a 420, while 0x8029 and 0x8030 are
  // passed over. The answer lists the unknown types in request order, 0x0024 then 0x0003, without
  // USERNAME between them; the log names just the first. The same 0x0024 after MESSAGE-INTEGRITY
  // is ignored and the request succeeds.
  return {
      {"Bare", bare, kSuccess, {}},
      {"WithFingerprint", with_fingerprint(bare), kSuccess, {}},
      {"KnownRequiredAndOptionalOnes",
       with_fingerprint(cookie_message(0x0001, {attr5389(0x8022, text_value("phone 1.0")), username,
                                                attr5389(0x8029, Bytes(8, 1)), attr5389(0x8030, Bytes(3, 7))})),
       kSuccess,
       {}},
      {"UnknownRequiredAfterIntegrityIsIgnored", cookie_message(0x0001, {username, integrity, priority}), kSuccess, {}},
      {"UnknownRequiredGet420",
       with_fingerprint(cookie_message(0x0001, {priority, username, change_request})),
       unknown_answer(Bytes{0x00, 0x24, 0x00, 0x03}),
       {"STUN: Unknown attribute 0x0024. Send 420."}},
      {"OneUnknownIsPadded",
       cookie_message(0x0001, {change_request}),
       unknown_answer(Bytes{0x00, 0x03}),
       {"STUN: Unknown attribute 0x0003. Send 420."}},
      {"LengthLongerThanDatagram",
       with_length(bare, 4),
       {},
       {"STUN: RFC 5389 request dropped: length does not match the datagram"}},
      {"LengthNotMultipleOfFour",
       cookie_message(0x0001, {attr(0x8030, Bytes(2, 0))}),
       {},
       {"STUN: RFC 5389 request dropped: length not a multiple of 4"}},
      {"AttributeWithoutPadding",
       with_length(cut(unpadded, 32), 12),
       {},
       {"STUN: RFC 5389 request dropped: attribute runs past the end"}},
      {"AttributeAfterFingerprint", after_fingerprint, {}, {"STUN: RFC 5389 request dropped: FINGERPRINT not last"}},
      {"FingerprintOfTwoBytes", short_fingerprint, {}, {"STUN: RFC 5389 request dropped: FINGERPRINT not last"}},
      {"WrongFingerprint",
       with_fingerprint(bare, 1),
       {},
       {"STUN: RFC 5389 request dropped: FINGERPRINT does not match"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Codec, StunRfc5389Answer, ::testing::ValuesIn(answer_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The server thread on two loopback ports with the given [Stun] lines.
class StunRfc5389Server : public ::testing::Test {
 protected:
  void SetUp() override { common::views_reset_for_test(); }
  // Takes a new port pair for each server, so a test may call it more than once. The two ports are
  // consecutive, and the tests read them from the members afterwards.
  void start(const std::string& stun_lines) {
    common::views_reset_for_test();  // wait_started looks for this server's start line
    port1_ = next_port_pair();
    port2_ = static_cast<uint16_t>(port1_ + 1);
    server_ = std::make_unique<StunServerRunner>(port1_, port2_, stun_lines);
    ASSERT_TRUE(server_->wait_started());
  }
  // The answer's bytes and the port it came from; empty when none came.
  Bytes exchange(Peer& client, const Bytes& request, uint16_t to_port, uint16_t* from_port = nullptr) {
    client.send(request, loopback("127.0.0.1", to_port));
    Bytes reply;
    common::SockAddr from{};
    // No answer is returned as an empty vector and not as a failure, so a test can compare it
    // directly with an expected silence.
    if (!client.receive(reply, from, 300)) return {};
    if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    return reply;
  }

  uint16_t port1_ = 0;
  uint16_t port2_ = 0;
  std::unique_ptr<StunServerRunner> server_;
};

// Sends the same request to both ports, because the answer must leave from the port that was asked
// and not from a fixed one.
TEST_F(StunRfc5389Server, AnswersFromThePortTheRequestCameTo) {
  start("Rfc5389=1\r\n");
  Peer client("127.0.0.5");
  for (const uint16_t port : {port1_, port2_}) {
    SCOPED_TRACE(port);
    uint16_t from_port = 0;
    const Bytes reply = exchange(client, with_fingerprint(cookie_message(0x0001, {})), port, &from_port);
    // 20 bytes of header and 12 of XOR-MAPPED-ADDRESS; the checks below read up to byte 31, so a
    // shorter reply must end the test here.
    ASSERT_GE(reply.size(), 32u);
    EXPECT_EQ(from_port, port);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 2), (Bytes{0x01, 0x01}));
    // The first attribute must be type 0x0020 with 8 bytes of value, otherwise the offsets used
    // below would point at something else.
    EXPECT_EQ(Bytes(reply.begin() + 20, reply.begin() + 24), (Bytes{0x00, 0x20, 0x00, 0x08}));
    // XOR-MAPPED-ADDRESS undone: the client's own address and port.
    const uint16_t mapped_port = static_cast<uint16_t>(((reply[26] << 8) | reply[27]) ^ 0x2112);
    // The first byte is widened before the shift because it would otherwise be promoted to int,
    // where a value of 0x80 or more does not fit after moving up 24 bits.
    const uint32_t mapped_ip =
        ((static_cast<uint32_t>(reply[28]) << 24) | (reply[29] << 16) | (reply[30] << 8) | reply[31]) ^ kCookie;
    EXPECT_EQ(mapped_port, client.port());
    EXPECT_EQ(mapped_ip, 0x7f000005u);
  }
}

// The classic server's answer to `request` from `sender`, built in-process
// by its own codec: what every configuration without Rfc5389 must send.
Bytes classic_answer(const Bytes& request, const StunAddress& sender, uint16_t port1, uint16_t port2) {
  StunAnswer answer;
  const StunAccount account{};
  if (!stun_handle_request(request.data(), request.size(), sender, StunAddress{0, 1, port1, 0x7f000001},
                           StunAddress{0, 1, port2, 0x7f000001}, account, answer)) {
    // Empty when the classic code gives no answer, which equals what exchange() returns when
    // nothing arrives.
    return {};
  }
  uint8_t out[kStunBufferSize];
  return Bytes(out, out + stun_encode_message(answer.response, out, false));
}

struct SameBytesCase {
  const char* name;
  Bytes request;
};

// With Rfc5389 absent or 0 every request gets today's bytes, cookie ones
// included; with it on, only cookie Binding Requests are answered otherwise.
TEST_F(StunRfc5389Server, WithoutTheSettingEveryAnswerIsTheClassicOne) {
  // The mix covers both sides of the detector: cookie Binding Requests with and without
  // attributes, and messages that stay classic because of their type or a missing cookie.
  const SameBytesCase cases[] = {
      {"ClassicBinding", message(0x0001, {})},
      {"CookieBinding", cookie_message(0x0001, {})},
      {"CookieBindingWithFingerprint", with_fingerprint(cookie_message(0x0001, {}))},
      {"CookieChangeRequest", cookie_message(0x0001, {attr(kAttrChangeRequest, u32_value(0))})},
      {"CookieSharedSecret", cookie_message(0x0002, {})},
      {"CookieIndication", cookie_message(0x0011, {})},
  };
  for (const char* lines : {"", "Rfc5389=0\r\n", "Rfc5389=1\r\n"}) {
    start(lines);
    Peer client("127.0.0.5");
    const StunAddress sender{0, 1, client.port(), 0x7f000005};
    for (const SameBytesCase& c : cases) {
      SCOPED_TRACE(std::string(lines) + c.name);
      // Works out which path must answer: the setting has to be on and the request has to be a
      // cookie Binding Request. The bytes of that path are fixed by the tables above, so this test
      // is about which code the server picks.
      const bool rfc5389 =
          std::string(lines) == "Rfc5389=1\r\n" && stun_is_rfc5389_binding(c.request.data(), c.request.size());
      const Bytes reply = exchange(client, c.request, port1_);
      if (rfc5389) {
        uint8_t out[kStunBufferSize];
        const size_t size = stun_rfc5389_answer(c.request.data(), c.request.size(), sender, out);
        EXPECT_EQ(reply, Bytes(out, out + size));
      } else {
        EXPECT_EQ(reply, classic_answer(c.request, sender, port1_, port2_));
      }
    }
    // Ends this server before the next round. Otherwise the assignment in start() would build the
    // new one while the old one still exists.
    server_.reset();
  }
}

// Today's answer to a cookie Binding Request, written out: the cookie is
// only part of a classic transaction ID, the addresses are plain.
TEST_F(StunRfc5389Server, CookieRequestWithoutTheSettingGetsTheClassicBytes) {
  start("");
  Peer client("127.0.0.5");
  const Bytes request = cookie_message(0x0001, {});
  const Bytes reply = exchange(client, request, port1_);
  Bytes expected = message(0x0101, {attr(kAttrMappedAddress, address_value(client.port(), 0x7f000005)),
                                    attr(kAttrSourceAddress, address_value(port1_, 0x7f000001)),
                                    attr(kAttrChangedAddress, address_value(port2_, 0x7f000001)),
                                    attr(kAttrServerName, text_value(std::string("Tenvarix 0.96p\0\0", 16)))});
  // message() filled in its own 16-byte ID. The request's bytes 4 to 19, the cookie and the
  // 12-byte ID, replace it, because the classic server echoes all 16 as one transaction ID.
  std::copy(request.begin() + 4, request.begin() + 20, expected.begin() + 4);
  EXPECT_EQ(reply, expected);
}

TEST_F(StunRfc5389Server, SettingIsListedInTheSetView) {
  start("Rfc5389=1\r\n");
  bool listed = false;
  for (const auto& row : common::view_changes_since(common::ViewId::kSet, 0).rows) {
    // Cell 1 is compared with the setting's name and cell 2 with its value. If the name occurs in
    // several rows the last one decides, so a later row with another value fails the test.
    if (row.cells.size() >= 3 && row.cells[1] == "Rfc5389") listed = row.cells[2] == "1";
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace tenvarix::stun::test

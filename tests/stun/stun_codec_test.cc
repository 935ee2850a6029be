/*
 * Checks the STUN message code in both directions: raw datagrams into a StunMessage, and a
 * StunMessage back into bytes. The parse tests build datagrams with the helpers of stun_bytes.h,
 * then compare the result, the decoded fields and the exact Log view lines. The encode tests fill
 * a StunMessage by hand and compare the output with bytes put together separately, including an
 * HMAC computed straight through OpenSSL. The last test joins the two halves: it encodes a signed
 * message, parses it and checks its integrity with the right key, a wrong key and a changed byte.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/views.h"
#include "stun/stun_integrity.h"
#include "stun/stun_message.h"
#include "stun_bytes.h"
#include "stun_test_env.h"

namespace tenvarix::stun::test {
namespace {

using Lines = std::vector<std::string>;

struct ParseCase {
  const char* name;
  Bytes datagram;
  bool ok;
  // Compared as a whole, so a missing, extra or reordered line fails the case. Leading spaces
  // count too: " problem parsing SourceAddress" starts with one, "problem parsing MappedAddress"
  // does not.
  Lines log;  // every Log view message the parse writes, in order
};

class StunParseTable : public ::testing::TestWithParam<ParseCase> {};

// The views are cleared first because the log is compared in full, and lines left by an earlier
// case would otherwise be counted against this one.
TEST_P(StunParseTable, ResultAndLogLines) {
  const ParseCase& c = GetParam();
  common::views_reset_for_test();
  StunMessage m;
  EXPECT_EQ(stun_parse_message(c.datagram.data(), c.datagram.size(), m), c.ok);
  EXPECT_EQ(log_messages(), c.log);
}

// A valid 12-byte record, 4 of header and 8 of value, which logs as "MappedAddress =
// 7f000005:40000". Placed after another attribute, it shows by its log line whether the parser got
// that far.
const Bytes kMapped = attr(kAttrMappedAddress, address_value(40000, 0x7f000005));

// Datagrams that need editing after they are built come first; the others are built in place.
// message() writes the true body length unless a case passes its own, so a rejected case fails on
// its attribute and not on the header check.
std::vector<ParseCase> parse_cases() {
  // A bare message is exactly the 20-byte header, so dropping one byte gives the longest datagram
  // that is still too short to hold one.
  Bytes nineteen = message(kBindingRequest, {});
  nineteen.pop_back();
  // The two extra bytes are counted in the header length (12 + 2 = 14), so the header check
  // passes. They then read as attribute type 6 with no room for a length, which is why the
  // expected line names type 6.
  Bytes stray = message(kBindingRequest, {kMapped, Bytes{0x00, 0x06}});
  // Neighbouring cases mark the limits. A string of 252 bytes passes and 256 is too large, while
  // 5, 6 and 2 are bad lengths. An ERROR-CODE of 259 bytes passes, which is 4 fixed bytes and a
  // 255-byte phrase; 260 fails, and 262 also logs a line of its own. An unknown-attribute list of
  // 16 bytes passes, 6 and 20 do not. Unknown type 0x0030 ends the parse before the mapped address
  // is logged, whereas 0x8030 is skipped and the next attribute is read.
  return {
      {"NineteenBytes", nineteen, false, {"STUN: Bad message"}},
      {"EmptyBindingRequest", message(kBindingRequest, {}), true, {}},
      {"HeaderLengthMismatch",
       message(kBindingRequest, {Bytes(12, 0)}, 8),
       false,
       {"Message header length doesn't match message size: 8 - 32"}},
      {"UsernameOfFive",
       message(kBindingRequest, {attr(kAttrUsername, text_value("abcde"))}),
       false,
       {"STUN: Bad length string 5", "problem parsing Username"}},
      {"UsernameTooLarge",
       message(kBindingRequest, {attr(kAttrUsername, Bytes(256, 'a'))}),
       false,
       {"STUN: String is too large", "problem parsing Username"}},
      {"Username252", message(kBindingRequest, {attr(kAttrUsername, Bytes(252, 'a'))}), true, {}},
      {"PasswordOfSix",
       message(kBindingRequest, {attr(kAttrPassword, Bytes(6, 'p'))}),
       false,
       {"STUN: Bad length string 6", "problem parsing Password"}},
      {"ServerNameOfTwo",
       message(kBindingRequest, {attr(kAttrServerName, Bytes(2, 's'))}),
       false,
       {"STUN: Bad length string 2", "problem parsing ServerName"}},
      {"ChangeRequestOfEight",
       message(kBindingRequest, {attr(kAttrChangeRequest, Bytes(8, 0))}),
       false,
       {"STUN: hdr length = 8, expecting 4", "   Incorrect size for ChangeRequest", " problem parsing ChangeRequest"}},
      {"ResponseAddressIpv6",
       message(kBindingRequest, {attr(kAttrResponseAddress, address_value(5000, 1, 2))}),
       false,
       {"ipv6 not supported", " problem parsing ResponseAddress"}},
      {"MappedAddressFamily3",
       message(kBindingRequest, {attr(kAttrMappedAddress, address_value(1, 1, 3))}),
       false,
       {"bad address family: 3", "problem parsing MappedAddress"}},
      {"SourceAddressShort",
       message(kBindingRequest, {attr(kAttrSourceAddress, Bytes(4, 0))}),
       false,
       {"STUN: hdrLen wrong for Address", " problem parsing SourceAddress"}},
      {"ChangedAddressShort",
       message(kBindingRequest, {attr(kAttrChangedAddress, Bytes(12, 0))}),
       false,
       {"STUN: hdrLen wrong for Address", "problem parsing ChangedAddress"}},
      {"ReflectedFromFamily0",
       message(kBindingRequest, {attr(kAttrReflectedFrom, address_value(1, 1, 0))}),
       false,
       {"bad address family: 0", "problem parsing ReflectedFrom"}},
      {"XorMappedIpv6",
       message(kBindingRequest, {attr(kAttrXorMappedAddress, address_value(1, 1, 2))}),
       false,
       {"ipv6 not supported", "problem parsing XorMappedAddress"}},
      {"SecondaryShort",
       message(kBindingRequest, {attr(kAttrSecondaryAddress, Bytes(7, 0))}),
       false,
       {"STUN: hdrLen wrong for Address", "problem parsing secondaryAddress"}},
      {"IntegrityOfSixteen",
       message(kBindingRequest, {attr(kAttrMessageIntegrity, Bytes(16, 0))}),
       false,
       {"STUN: MessageIntegrity must be 20 bytes", "problem parsing MessageIntegrity"}},
      {"ErrorCodeOf262",
       message(kBindingRequest, {attr(kAttrErrorCode, Bytes(262, 0))}),
       false,
       {"head on Error too large", "problem parsing ErrorCode"}},
      {"ErrorCodeOf260",
       message(kBindingRequest, {attr(kAttrErrorCode, Bytes(260, 0))}),
       false,
       {"problem parsing ErrorCode"}},
      {"ErrorCodeOf3",
       message(kBindingRequest, {attr(kAttrErrorCode, Bytes(3, 0))}),
       false,
       {"problem parsing ErrorCode"}},
      {"ErrorCodeOf259", message(kBindingRequest, {attr(kAttrErrorCode, Bytes(259, 0))}), true, {}},
      {"UnknownListOf20",
       message(kBindingRequest, {attr(kAttrUnknownAttributes, Bytes(20, 0))}),
       false,
       {"problem parsing UnknownAttribute"}},
      {"UnknownListOf6",
       message(kBindingRequest, {attr(kAttrUnknownAttributes, Bytes(6, 0))}),
       false,
       {"problem parsing UnknownAttribute"}},
      {"UnknownListOf16", message(kBindingRequest, {attr(kAttrUnknownAttributes, Bytes(16, 0))}), true, {}},
      {"XorOnlyWithBytes", message(kBindingRequest, {attr(kAttrXorOnly, Bytes(4, 9))}), true, {}},
      {"Unknown0x0030", message(kBindingRequest, {attr(0x0030, Bytes(4, 0)), kMapped}), false, {}},
      {"Unknown0x8030Skipped",
       message(kBindingRequest, {attr(0x8030, Bytes(4, 0)), kMapped}),
       true,
       {"MappedAddress = 7f000005:40000"}},
      {"TwoStrayBytes",
       stray,
       false,
       {"MappedAddress = 7f000005:40000", "claims attribute is larger than size of message (attribute type=6)"}},
      {"AttributeLongerThanMessage",
       message(kBindingRequest, {Bytes{0x00, 0x01, 0x00, 0x09, 0, 1, 0, 0}}),
       false,
       {"claims attribute is larger than size of message (attribute type=1)"}},
      {"ResponseAddressLogged",
       message(kBindingRequest, {attr(kAttrResponseAddress, address_value(5000, 0x7f000009))}),
       true,
       {" ResponseAddress = 7f000009:5000"}},
      {"DuplicatedMapped",
       message(kBindingRequest, {kMapped, attr(kAttrMappedAddress, address_value(99, 0x01020304))}),
       true,
       {"MappedAddress = 7f000005:40000", "MappedAddress = 01020304:99"}},
  };
}

// Names each case after its own text instead of an index. GoogleTest needs these names to be
// unique and made of letters, digits or underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Codec, StunParseTable, ::testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StunParse, DecodesEveryFieldAndLaterDuplicateWins) {
  const Bytes datagram =
      message(kBindingRequest,
              {kMapped, attr(kAttrMappedAddress, address_value(99, 0x01020304)),
               attr(kAttrResponseAddress, address_value(5000, 0x7f000009)), attr(kAttrChangeRequest, u32_value(6)),
               attr(kAttrUsername, text_value("user")), attr(kAttrPassword, text_value("pass1234")),
               attr(kAttrErrorCode, Bytes{0, 0, 4, 32, 'o', 'o', 'p', 's'}),
               attr(kAttrXorMappedAddress, address_value(0x2112, 0xa1b2c3d4)), attr(kAttrXorOnly, {}),
               attr(kAttrSecondaryAddress, address_value(7, 8)), attr(kAttrMessageIntegrity, Bytes(20, 0xab))});
  StunMessage m;
  ASSERT_TRUE(stun_parse_message(datagram.data(), datagram.size(), m));
  EXPECT_EQ(m.message_type, kBindingRequest);
  // The length field leaves out the header, so it is the datagram size less 20.
  EXPECT_EQ(m.message_length, datagram.size() - kStunHeaderSize);
  EXPECT_EQ(Bytes(m.transaction_id, m.transaction_id + 16), test_transaction_id());
  EXPECT_EQ(m.mapped_address.ip, 0x01020304u);
  EXPECT_EQ(m.mapped_address.port, 99);
  EXPECT_EQ(m.response_address.port, 5000);
  EXPECT_EQ(m.change_request, 6u);
  // A string comparison, so the parser must leave a terminator after the four bytes, which carry
  // none on the wire.
  EXPECT_STREQ(m.username.value, "user");
  EXPECT_EQ(m.password.size, 8);
  // The error code is split over two bytes: class 4 and number 32 stand for 432.
  EXPECT_EQ(m.error_code.error_class, 4);
  EXPECT_EQ(m.error_code.number, 32);
  EXPECT_STREQ(m.error_code.reason, "oops");
  // Read as it stands: no exclusive-or with the magic cookie or the ID.
  EXPECT_EQ(m.xor_mapped_address.ip, 0xa1b2c3d4u);
  // 0x2112 is the upper half of the magic cookie, so a parser that applied the exclusive-or would
  // give port 0 here.
  EXPECT_EQ(m.xor_mapped_address.port, 0x2112);
  EXPECT_TRUE(m.xor_only);
  EXPECT_EQ(m.secondary_address.ip, 8u);
  EXPECT_TRUE(m.has_message_integrity);
  // MESSAGE-INTEGRITY is the last record, 4 bytes of header and 20 of digest, so the offset points
  // at the start of its header and not at the digest.
  EXPECT_EQ(m.integrity_offset, datagram.size() - 24);
}

// Takes the length as an argument, unlike message(), because the expected bytes are built in
// stages and the header must already count attributes that are appended later.
Bytes tid_header(uint16_t type, uint16_t length) {
  Bytes b;
  append_u16(b, type);
  append_u16(b, length);
  b.insert(b.end(), test_transaction_id().begin(), test_transaction_id().end());
  return b;
}

// The test sets no message type itself, yet expects kBindingErrorResponse in the header. The
// phrase has 41 bytes, so the record length is 45 and the message length 49. Nothing follows the
// phrase: attributes are not padded to a multiple of 4 here.
TEST(StunEncode, Error432IsHeaderAndOneErrorCodeRecord) {
  const std::string reason = "No UserName and contains MessageIntegrity";
  StunMessage m{};
  memcpy(m.transaction_id, test_transaction_id().data(), 16);
  stun_set_error(m, 4, 32, reason.c_str());
  uint8_t out[kStunBufferSize];
  const size_t n = stun_encode_message(m, out, false);

  Bytes expected = tid_header(kBindingErrorResponse, static_cast<uint16_t>(8 + reason.size()));
  append_u16(expected, kAttrErrorCode);
  append_u16(expected, static_cast<uint16_t>(4 + reason.size()));
  expected.insert(expected.end(), {0, 0, 4, 32});
  expected.insert(expected.end(), reason.begin(), reason.end());
  EXPECT_EQ(Bytes(out, out + n), expected);
}

// The phrase is cut, not refused. strlen also shows that a terminator follows the 255 characters,
// and 255 matches the longest phrase the parse table accepts.
TEST(StunEncode, SetErrorCutsThePhraseAt255) {
  StunMessage m{};
  const std::string long_reason(300, 'r');
  stun_set_error(m, 5, 0, long_reason.c_str());
  EXPECT_EQ(m.error_code.reason_size, 255);
  EXPECT_EQ(strlen(m.error_code.reason), 255u);
}

// Computes the expected HMAC-SHA1 without the code under test. The input is first filled with
// zeros up to the next multiple of 64, so 121 bytes become 128; a length that is already a
// multiple stays as it is.
Bytes reference_hmac(const Bytes& prefix, const std::string& key) {
  Bytes padded = prefix;
  padded.resize((prefix.size() + 63) / 64 * 64, 0);
  uint8_t digest[20];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), padded.data(), padded.size(), digest, &size);
  return Bytes(digest, digest + size);
}

// The text must fit in the value array, as nothing is checked here. The size is kept apart from
// the characters, so zero bytes at the end of the text still count.
StunString stun_string(const std::string& text) {
  StunString s{};
  memcpy(s.value, text.data(), text.size());
  s.size = static_cast<uint16_t>(text.size());
  return s;
}

// Sets every attribute flag that the encoder might look at, so the comparison fixes the order of
// the records, which ones are left out and where the signature goes.
TEST(StunEncode, EveryAttributeInWireOrderWithHmac) {
  StunMessage m{};
  m.message_type = kBindingResponse;
  memcpy(m.transaction_id, test_transaction_id().data(), 16);
  m.has_mapped_address = 1;
  m.mapped_address = {0, 1, 40000, 0x7f000005};
  m.has_source_address = 1;
  m.source_address = {0, 1, 3478, 0x7f000001};
  m.has_changed_address = 1;
  m.changed_address = {0, 1, 3479, 0x7f000001};
  m.has_username = 1;
  m.username = stun_string("user");
  m.has_password = 1;
  m.password = stun_string("pass1234");
  m.has_error_code = 1;
  m.error_code.error_class = 4;
  m.error_code.number = 30;
  // Copies the letters without their terminator; reason_size tells the encoder how many to write.
  memcpy(m.error_code.reason, "Stale", 5);
  m.error_code.reason_size = 5;
  m.has_reflected_from = 1;
  m.reflected_from = {0, 1, 0, 0x0a000005};
  m.has_server_name = 1;
  // The explicit 16 keeps the two zero bytes after the 14 visible characters. Without it the
  // string would end at the first zero and the record would be 2 bytes shorter.
  m.server_name = stun_string(std::string("Tenvarix 0.96p\0\0", 16));
  // Never written by the server, so never encoded.
  m.has_response_address = 1;
  m.has_change_request = 1;
  m.has_xor_mapped_address = 1;
  m.xor_only = 1;
  m.has_secondary_address = 1;

  uint8_t out[kStunBufferSize];
  const size_t n = stun_encode_message(m, out, true, "s3cret");

  // The records in the order they must appear on the wire, 101 bytes in all. The ERROR-CODE value
  // has 9 bytes, so the records after it start at odd offsets, which would show up any padding.
  const Bytes body_before_integrity = [] {
    Bytes b;
    for (const Bytes& a : {attr(kAttrMappedAddress, address_value(40000, 0x7f000005)),
                           attr(kAttrSourceAddress, address_value(3478, 0x7f000001)),
                           attr(kAttrChangedAddress, address_value(3479, 0x7f000001)),
                           attr(kAttrUsername, text_value("user")), attr(kAttrPassword, text_value("pass1234")),
                           attr(kAttrErrorCode, Bytes{0, 0, 4, 30, 'S', 't', 'a', 'l', 'e'}),
                           attr(kAttrReflectedFrom, address_value(0, 0x0a000005)),
                           attr(kAttrServerName, text_value(std::string("Tenvarix 0.96p\0\0", 16)))}) {
      b.insert(b.end(), a.begin(), a.end());
    }
    return b;
  }();
  // The header must count the 24 bytes of MESSAGE-INTEGRITY before the hash is taken, since the
  // hash covers the header. Here that gives 101 + 24 = 125.
  Bytes expected = tid_header(kBindingResponse, static_cast<uint16_t>(body_before_integrity.size() + 24));
  expected.insert(expected.end(), body_before_integrity.begin(), body_before_integrity.end());
  // Must run before the integrity record is appended: the hash covers the header and the records
  // in front of it, 121 bytes here.
  const Bytes hmac = reference_hmac(expected, "s3cret");
  append_u16(expected, kAttrMessageIntegrity);
  append_u16(expected, 20);
  expected.insert(expected.end(), hmac.begin(), hmac.end());
  EXPECT_EQ(Bytes(out, out + n), expected);
}

// The wrong key differs from the right one in its last letter only, so a check that compared less
// than the whole key would be noticed.
TEST(StunIntegrity, CheckAcceptsOnlyTheRightKeyAndUntouchedBytes) {
  StunMessage m{};
  m.message_type = kBindingRequest;
  m.has_username = 1;
  m.username = stun_string("tenvarix");
  uint8_t out[kStunBufferSize];
  const size_t n = stun_encode_message(m, out, true, "s3cret");
  StunMessage parsed;
  ASSERT_TRUE(stun_parse_message(out, n, parsed));
  EXPECT_TRUE(stun_integrity_check(out, n, parsed, "s3cret"));
  EXPECT_FALSE(stun_integrity_check(out, n, parsed, "s3cres"));
  // The value begins at 24, after the 20-byte header and the 4-byte attribute header, so this
  // turns the second letter from 'e' into 'd'. No length changes.
  out[25] ^= 1;  // a byte of the USERNAME value
  // The message must still parse, so that the failure below comes from the digest and not from
  // broken framing.
  ASSERT_TRUE(stun_parse_message(out, n, parsed));
  EXPECT_FALSE(stun_integrity_check(out, n, parsed, "s3cret"));
}

}  // namespace
}  // namespace tenvarix::stun::test

/*
 * Pins down how the readers and rewriters of SIP header text treat found, missing, cut and oddly
 * spelled input. The readers take a NUL-terminated message, search it for a marker and copy the
 * value behind it into the caller's buffer; the rewriters copy the text with a new host in place
 * of the old. Many cases fill the buffer with "junk" first, so a failed lookup has to empty it and
 * cannot pass by leaving it alone. The return values differ between the functions, which makes
 * them part of what is checked.
 */
#include "sipmsg/header_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

namespace tenvarix::sipmsg {
namespace {

// On success the result points into the source text at the character that ended the value, here
// ";", CR or the final NUL, so a caller can go on reading from there.
TEST(KeyValue, CopiesUpToDelimiter) {
  const char* text = "[CDR]: ID=10003;STATE=2;DUR=\r\n";
  char buf[16];
  const char* end = key_value(buf, sizeof buf, text, "ID=");
  EXPECT_STREQ(buf, "10003");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(*end, ';');

  end = key_value(buf, sizeof buf, text, "DUR=");
  EXPECT_STREQ(buf, "");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(*end, '\r');

  end = key_value(buf, sizeof buf, "A=xyz", "A=");
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(*end, '\0');

  // A missing key empties the buffer as well as returning null, so text from an earlier lookup
  // cannot be taken for the value.
  std::strcpy(buf, "junk");
  EXPECT_EQ(key_value(buf, sizeof buf, text, "NOPE="), nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(key_value(nullptr, 16, text, "ID="), nullptr);
}

// The buffer holds four characters and the NUL, but the end pointer skips the whole value: 2 for
// "K=" plus 16 characters gives offset 18, the ";".
TEST(KeyValue, CutsAtCapacityButReportsTheValueEnd) {
  const char* text = "K=0123456789abcdef;next";
  char buf[5];
  const char* end = key_value(buf, sizeof buf, text, "K=");
  EXPECT_STREQ(buf, "0123");
  EXPECT_EQ(end, text + 18);
}

TEST(KeyValueNumbers, HexAndInt) {
  const char* end = nullptr;
  // The digits are read as hexadecimal, so "2710" is 10000 in decimal. A missing key also yields
  // 0; the end pointer, null in that case, tells the two apart.
  EXPECT_EQ(key_value_hex(&end, "ID=2710;X", "ID="), 0x2710u);
  EXPECT_EQ(*end, ';');
  EXPECT_EQ(key_value_hex(&end, "X=1", "ID="), 0u);
  EXPECT_EQ(end, nullptr);

  // Leading spaces and a sign are accepted and reading stops at the first non-digit, so "+8x"
  // gives 8. No digits or no key gives 0, and a value beyond the range of int32_t is held at
  // INT32_MAX.
  static const struct {
    const char* text;
    int32_t expected;
  } kInts[] = {
      {"N=42;", 42}, {"N=  -17", -17}, {"N=+8x", 8}, {"N=abc", 0}, {"N=", 0}, {"N=99999999999", INT32_MAX}, {"M=5", 0},
  };
  for (size_t i = 0; i < std::size(kInts); ++i) {
    SCOPED_TRACE(kInts[i].text);
    EXPECT_EQ(key_value_int(nullptr, kInts[i].text, "N="), kInts[i].expected);
  }
  // A value longer than 31 characters is cut before it is converted.
  const std::string long_value = "N=" + std::string(31, '0') + "7";
  // The value is 31 zeros and a 7, 32 characters in all. The 7 is lost in the cut, which leaves 0,
  // while the end pointer still reaches the end of the full value.
  EXPECT_EQ(key_value_int(&end, long_value.c_str(), "N="), 0);
  EXPECT_EQ(*end, '\0');
}

// The result counts the copied characters plus the terminator: "abc" gives 4, and 0 is left to
// mean not found. The maximum excludes the terminator, so a limit of 2 stores "ab", returns 3 and
// needs three bytes. Without a buffer the length is still reported.
TEST(HeaderValue, SpacesMaxCaseAndMissingBuffer) {
  const char* text = "INVITE sip:a@b SIP/2.0\r\nCall-ID:   abc;more text\r\n";
  char buf[kHeaderValueMax + 1];
  EXPECT_EQ(header_value(buf, kHeaderValueMax, text, "\r\nCall-ID:"), 4u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(header_value(buf, 2, text, "\r\nCall-ID:"), 3u);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(header_value(nullptr, kHeaderValueMax, text, "\r\nCall-ID:"), 4u);

  // The header name is matched in its exact letter case, so "call-id" counts as missing.
  const char* lower = "INVITE sip:a@b SIP/2.0\r\ncall-id: abc\r\n";
  std::strcpy(buf, "junk");
  EXPECT_EQ(call_id_value(buf, kHeaderValueMax, lower), 0u);
  EXPECT_STREQ(buf, "");

  const char* tab = "X\r\nCall-ID:\tabc\r\n";  // a tab is not skipped
  EXPECT_EQ(call_id_value(buf, kHeaderValueMax, tab), 5u);
  EXPECT_STREQ(buf, "\tabc");
}

TEST(HeaderValue, CallIdAndContactMatchHeaderLinesOnly) {
  const char* text =
      "Call-ID: start-line\r\n"
      "i: compact\r\n"
      "Call-ID: 77@127.0.0.1\r\n"
      "Contact: <sip:200@127.0.0.1:5062;transport=udp>\r\n";
  char buf[kHeaderValueMax + 1];
  EXPECT_EQ(call_id_value(buf, kHeaderValueMax, text), 13u);
  EXPECT_STREQ(buf, "77@127.0.0.1");
  EXPECT_GT(contact_value(buf, kHeaderValueMax, text), 0u);
  EXPECT_STREQ(buf, "<sip:200@127.0.0.1:5062");
  EXPECT_EQ(contact_value(buf, kHeaderValueMax, "X\r\nm: <sip:a@b>\r\n"), 0u);
}

// Here the result is the plain string length without the terminator, unlike header_value. The
// method may be in any letter case, but the user must stand in a "sip:" URI on the request line
// itself.
TEST(InviteUser, Cases) {
  static const struct {
    const char* message;
    const char* expected;
  } kCases[] = {
      {"INVITE sip:100@127.0.1.1 SIP/2.0\r\n", "100"},
      {"invite sip:100@127.0.1.1:5062 SIP/2.0\r\n", "100"},
      {"REGISTER sip:100@127.0.1.1 SIP/2.0\r\n", ""},
      {"INVITE sip:100@127.0.1.1\r\nTo: x SIP/2.0\r\n", ""},        // no space after the host
      {"INVITE sip:127.0.1.1 SIP/2.0\r\nFrom: <sip:a@b>\r\n", ""},  // no user part
      {"INVITE tel:100 SIP/2.0\r\n", ""},
      {"INVITEsip:100@h SIP/2.0\r\n", ""},
      {"", ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    char out[kUserSize] = "junk";
    EXPECT_EQ(invite_user(out, sizeof out, kCases[i].message), std::strlen(kCases[i].expected));
    EXPECT_STREQ(out, kCases[i].expected);
  }
  // A null message is treated like one without a user: length 0 and an empty buffer.
  char out[kUserSize] = "junk";
  EXPECT_EQ(invite_user(out, sizeof out, nullptr), 0u);
  EXPECT_STREQ(out, "");
}

// The cut length is returned, not the 300 characters found, so the result always matches what is
// in the buffer.
TEST(InviteUser, LongUserIsCutTo257) {
  const std::string user(300, 'u');
  const std::string message = "INVITE sip:" + user + "@127.0.1.1 SIP/2.0\r\n";
  char out[kUserSize];
  EXPECT_EQ(invite_user(out, sizeof out, message.c_str()), kUserSize - 1);
  EXPECT_EQ(std::string(out), user.substr(0, kUserSize - 1));
}

// The search is for the literal text "To: " followed by a bracketed "sip:" URI that closes on the
// same line; a URI without a user part gives an empty result.
TEST(ToUser, Cases) {
  static const struct {
    const char* message;
    const char* expected;
  } kCases[] = {
      {"INVITE x SIP/2.0\r\nTo: <sip:100@127.0.1.1>;tag=9f\r\n", "100"},
      {"INVITE x SIP/2.0\r\nTo: \"Bob\" <sip:bob@127.0.1.1:5060>\r\n", "bob"},
      {"INVITE x SIP/2.0\r\nTo: sip:100@127.0.1.1\r\n", ""},        // no angle brackets
      {"INVITE x SIP/2.0\r\nTo: <sip:100@127.0.1.1\r\n>\r\n", ""},  // ">" on another line
      {"INVITE x SIP/2.0\r\nTo: <sip:127.0.1.1>\r\n", ""},
      {"INVITE x SIP/2.0\r\nTo:<sip:100@h>\r\n", ""},  // no space after the colon
      // The first "To: " wins even inside a longer header name.
      {"X\r\nReply-To: <sip:reply@h>\r\nTo: <sip:100@h>\r\n", "reply"},
      {"", ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    char out[kUserSize] = "junk";
    EXPECT_EQ(to_user(out, sizeof out, kCases[i].message), std::strlen(kCases[i].expected));
    EXPECT_STREQ(out, kCases[i].expected);
  }
}

// The limit of 4 excludes the terminator, which is why the buffer has five bytes.
TEST(ToUserMax, CopiesAtMostMax) {
  const char* message = "X\r\nTo: <sip:0123456789@127.0.1.1>\r\n";
  char out[5];
  EXPECT_EQ(to_user_max(out, 4, message), 4u);
  EXPECT_STREQ(out, "0123");
}

TEST(ReplaceUriHost, Cases) {
  static const struct {
    const char* value;
    const char* expected;
  } kCases[] = {
      {"Contact: <sip:200@127.0.0.1:5062>", "Contact: <sip:200@127.0.9.9:5060>"},
      // The URI's parameters and headers stay; only host and port change.
      {"Contact: <sip:200@127.0.0.1:5062;transport=udp>;expires=60",
       "Contact: <sip:200@127.0.9.9:5060;transport=udp>;expires=60"},
      {"Contact: <sip:127.0.1.1;transport=udp>", "Contact: <sip:127.0.9.9:5060;transport=udp>"},
      {"Contact: <sip:200@127.0.0.1:5062?x=y>", "Contact: <sip:200@127.0.9.9:5060?x=y>"},
      {"Contact: \"A;B\" <sip:200@127.0.0.1;ob>;+sip.instance=\"<urn:x>\"",
       "Contact: \"A;B\" <sip:200@127.0.9.9:5060;ob>;+sip.instance=\"<urn:x>\""},
      {"Contact: <sip:127.0.0.1:5062>", "Contact: <sip:127.0.9.9:5060>"},
      {"Contact: sip:200@127.0.0.1", "Contact: sip:200@127.0.0.1"},    // no "<sip:"
      {"Contact: <sip:200@127.0.0.1", "Contact: <sip:200@127.0.0.1"},  // no ">": unchanged
      // An "@" after the ">" is not the URI's user part.
      {"Contact: <sip:127.0.0.1>;x=a@b", "Contact: <sip:127.0.9.9:5060>;x=a@b"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    char out[128];
    char* end = replace_uri_host(out, sizeof out, kCases[i].value, "127.0.9.9:5060");
    EXPECT_STREQ(out, kCases[i].expected);
    // The result points at the terminating NUL of the output, not at its start.
    EXPECT_EQ(end, out + std::strlen(out));
  }
}

// "Contact: <sip:200@" takes 18 of the 19 usable characters, which leaves room for just the first
// digit of the new host.
TEST(ReplaceUriHost, CutsAtCapacity) {
  char out[20];
  char* end = replace_uri_host(out, sizeof out, "Contact: <sip:200@127.0.0.1>", "127.0.9.9");
  EXPECT_STREQ(out, "Contact: <sip:200@1");
  EXPECT_EQ(end, out + 19);
}

// The From line carries a URI with a host too and has to come through untouched.
TEST(ReplaceContactHost, RewritesTheContactLineOnly) {
  const char* message =
      "SIP/2.0 200 OK\r\n"
      "From: <sip:1@127.0.0.1>\r\n"
      "Contact: <sip:100@127.0.1.1:5062>\r\n"
      "Content-Length: 0\r\n\r\n";
  const char* expected =
      "SIP/2.0 200 OK\r\n"
      "From: <sip:1@127.0.0.1>\r\n"
      "Contact: <sip:100@127.0.0.1:5060>\r\n"
      "Content-Length: 0\r\n\r\n";
  char out[256];
  EXPECT_EQ(replace_contact_host(out, sizeof out, message, "127.0.0.1:5060"), std::strlen(expected));
  EXPECT_STREQ(out, expected);
}

// A Contact line counts only with a line break before it and a CR after it. Otherwise the message
// is copied as it is and its full length returned, so 0 stays reserved for failure.
TEST(ReplaceContactHost, UnchangedWithoutContactOrCr) {
  static const char* const kMessages[] = {
      "SIP/2.0 200 OK\r\nFrom: <sip:1@127.0.0.1>\r\nContent-Length: 0\r\n\r\n",
      "SIP/2.0 200 OK\r\nContact: <sip:100@127.0.1.1:5062>",  // no CR after the line
      "Contact: <sip:100@127.0.1.1> on the first line\r\n",
  };
  for (const char* message : kMessages) {
    SCOPED_TRACE(message);
    char out[256];
    EXPECT_EQ(replace_contact_host(out, sizeof out, message, "127.0.0.1"), std::strlen(message));
    EXPECT_STREQ(out, message);
  }
}

// Unlike replace_uri_host, which cuts its output, this one gives nothing at all when the whole
// message does not fit.
TEST(ReplaceContactHost, RefusesAResultThatDoesNotFit) {
  const char* message = "SIP/2.0 200 OK\r\nContact: <sip:100@h>\r\n\r\n";
  char out[24];
  EXPECT_EQ(replace_contact_host(out, sizeof out, message, "127.0.0.1:5060"), 0u);
  EXPECT_STREQ(out, "");
}

// Digits of either case are read until the first other character: "1aF" is 256 + 160 + 15 = 431,
// and "0x1f" stops at the "x" after a 0. Null, empty and non-hex text give 0 too, so 0 alone does
// not prove that a number was there.
TEST(HexValue, Cases) {
  static const struct {
    const char* text;
    uint32_t expected;
  } kCases[] = {
      {"1aF", 431},
      {"123456789", 0x12345678},  // only eight digits are read
      {"0x1f", 0},                // no "0x" prefix
      {"ffffffff", 0xFFFFFFFFu},
      {"", 0},
      {"g1", 0},
      {"2A;ID=1", 0x2A},
      {nullptr, 0},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hex_value(kCases[i].text), kCases[i].expected);
  }
}

}  // namespace
}  // namespace tenvarix::sipmsg

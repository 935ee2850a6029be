#include "sipmsg/sip_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "sipmsg/hex_id.h"
#include "sipmsg/id_matchers.h"

namespace tenvarix::sipmsg {
namespace {

// Host and port that the response's Contact must show in place of the request's own.
constexpr char kContactHost[] = "127.0.0.1:5060";

std::string invite(const char* max_forwards = "70") {
  return std::string(
             "INVITE sip:100@127.0.1.1:5062 SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-pbx1;rport\r\n"
             "Via: SIP/2.0/UDP 127.0.0.6:5060;branch=z9hG4bK-pbx0\r\n"
             "From: <sip:200@127.0.0.5>;tag=f1\r\n"
             "To: <sip:100@127.0.1.1>\r\n"
             "Call-ID: c1@127.0.0.5\r\n"
             "CSeq: 1 INVITE\r\n"
             "Contact: <sip:200@127.0.0.5:5060>\r\n"
             "Max-Forwards: ") +
         max_forwards +
         "\r\n"
         "Content-Type: application/sdp\r\n"
         "Content-Length: 31\r\n"
         "\r\n"
         "v=0\r\n"
         "o=- 1 1 IN IP4 127.0.0.5\r\n";
}

// Carries the output text out of build(), whose buffer is local.
struct Built {
  int result;
  std::string text;
};

Built build(SipMessage& message, int code, const std::string& request) {
  char out[kResponseSize];
  // A marker: if it survives, build_response wrote nothing, which is different from an output that
  // was emptied.
  std::strcpy(out, "untouched");
  message.set_contact_host(kContactHost);
  const int result = message.build_response(out, sizeof out, code, request.c_str());
  return {result, out};
}

TEST(BuildResponse, BusyHereKeepsTheDialogHeaders) {
  SipMessage message;
  const Built built = build(message, 486, invite());
  ASSERT_EQ(built.result, 1);
  EXPECT_TRUE(is_hex_id(message.tag(), 16)) << message.tag();
  const std::string expected = std::string(
                                   "SIP/2.0 486 Busy Here\r\n"
                                   "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-pbx1;rport\r\n"
                                   "Via: SIP/2.0/UDP 127.0.0.6:5060;branch=z9hG4bK-pbx0\r\n"
                                   "From: <sip:200@127.0.0.5>;tag=f1\r\n"
                                   "To: <sip:100@127.0.1.1>;tag=") +
                               message.tag() +
                               "\r\n"
                               "Call-ID: c1@127.0.0.5\r\n"
                               "CSeq: 1 INVITE\r\n"
                               "Contact: <sip:100@127.0.0.1:5060>\r\n"
                               "Content-Length: 0\r\n"
                               "\r\n";
  EXPECT_EQ(built.text, expected);
  EXPECT_EQ(message.header_count(), 8);
  EXPECT_EQ(message.status_code(), 486);
  EXPECT_STREQ(message.request_user(), "100");
  EXPECT_STREQ(message.to_user(), "100");
}

TEST(BuildResponse, RedirectMaxForwards) {
  static const struct {
    const char* request_value;
    int32_t max_forwards;
    const char* expected;
  } kCases[] = {
      {"70", 70, "Max-Forwards: 69\r\n"},  {"1", 70, "Max-Forwards: 0\r\n"},   {"0", 70, "Max-Forwards: 0\r\n"},
      {"200", 70, "Max-Forwards: 70\r\n"}, {"20", 10, "Max-Forwards: 10\r\n"}, {"abc", 70, "Max-Forwards: 0\r\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    SipMessage message;
    message.set_max_forwards(kCases[i].max_forwards);
    const Built built = build(message, 302, invite(kCases[i].request_value));
    ASSERT_EQ(built.result, 1);
    EXPECT_EQ(built.text.rfind("SIP/2.0 302 Moved Temporarily\r\n", 0), 0u);
    EXPECT_NE(built.text.find(std::string("\r\n") + kCases[i].expected), std::string::npos);
    EXPECT_EQ(message.header_count(), 9);
  }
}

TEST(BuildResponse, RegisterContactFromToUser) {
  // The request line names no user, so the Contact's user has to come from the To header, 10001.
  // The request's own Contact, Expires and User-Agent values must not come back in the answer.
  const std::string request =
      "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.1.1:5062;branch=z9hG4bK-r1\r\n"
      "From: <sip:10001@127.0.0.1>;tag=r\r\n"
      "To: <sip:10001@127.0.0.1>\r\n"
      "Call-ID: reg1\r\n"
      "CSeq: 7 REGISTER\r\n"
      "Contact: <sip:ignored@127.0.1.1:5062;transport=udp>\r\n"
      "Expires: 3600\r\n"
      "User-Agent: QL-640\r\n"
      "Content-Length: 0\r\n"
      "\r\n";
  SipMessage message;
  const Built built = build(message, 200, request);
  ASSERT_EQ(built.result, 1);
  EXPECT_STREQ(message.request_user(), "");
  EXPECT_NE(built.text.find("\r\nContact: <sip:10001@127.0.0.1:5060>\r\n"), std::string::npos);
  EXPECT_NE(built.text.find("\r\nExpires: 300\r\n"), std::string::npos);
  EXPECT_NE(built.text.find("\r\nUser-Agent: Tenvarix\r\n"), std::string::npos);
  EXPECT_EQ(built.text.find("ignored"), std::string::npos);
}

TEST(BuildResponse, ContactWithoutAnyUser) {
  SipMessage message;
  // Neither the request line nor To has a user here, so the Contact is the bare host, without an
  // "@".
  const Built built = build(message, 200,
                            "OPTIONS sip:127.0.0.1 SIP/2.0\r\nTo: sip:127.0.0.1\r\n"
                            "Contact: <sip:127.0.1.1>\r\n\r\n");
  ASSERT_EQ(built.result, 1);
  EXPECT_NE(built.text.find("\r\nContact: <sip:127.0.0.1:5060>\r\n"), std::string::npos);
}

TEST(BuildResponse, ExistingToTagIsKept) {
  SipMessage message;
  std::string request = invite();
  // 23 is the length of the text being replaced, so the header's CR LF stays in place.
  request.replace(request.find("To: <sip:100@127.0.1.1>"), 23, "To: <sip:100@127.0.1.1>;tag=dev7");
  const Built built = build(message, 200, request);
  ASSERT_EQ(built.result, 1);
  EXPECT_NE(built.text.find("\r\nTo: <sip:100@127.0.1.1>;tag=dev7\r\n"), std::string::npos);
  // A second tag would change the dialog's identity, so the drawn one must not appear anywhere in
  // the response.
  EXPECT_EQ(built.text.find(message.tag()), std::string::npos);
  EXPECT_EQ(std::strlen(message.tag()), kTagDigits);  // drawn all the same
}

TEST(BuildResponse, CompactAndMalformedHeadersAreDropped) {
  // A header is copied only when its name is in the long form and the expected letter case, with
  // exactly one space after the colon. Here "via:" fails on case, "Via:SIP" has no space and
  // "CSeq:  1" has two. With nothing copied, the status line and the empty line remain.
  const std::string request =
      "INVITE sip:100@127.0.1.1 SIP/2.0\r\n"
      "v: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-c\r\n"
      "f: <sip:200@127.0.0.5>;tag=1\r\n"
      "t: <sip:100@127.0.1.1>\r\n"
      "i: c2\r\n"
      "via: SIP/2.0/UDP 127.0.0.5\r\n"
      "Via:SIP/2.0/UDP 127.0.0.5\r\n"
      "CSeq:  1 INVITE\r\n"
      "l: 0\r\n"
      "\r\n";
  SipMessage message;
  const Built built = build(message, 486, request);
  ASSERT_EQ(built.result, 1);
  EXPECT_EQ(built.text, "SIP/2.0 486 Busy Here\r\n\r\n");
  EXPECT_EQ(message.header_count(), 0);
}

TEST(BuildResponse, CustomStatus) {
  // The number at the start of the custom text decides. 406 and 699 are used as they stand and
  // status_code() reports 9999; 399, 700 and an empty text fall back to 600 Busy Everywhere, which
  // status_code() then reports.
  static const struct {
    const char* custom;
    const char* status_line;
    int status_code;
  } kCases[] = {
      {"406 Not Acceptable", "SIP/2.0 406 Not Acceptable\r\n", 9999},
      {"699 Last", "SIP/2.0 699 Last\r\n", 9999},
      {"399 Too Low", "SIP/2.0 600 Busy Everywhere\r\n", 600},
      {"700 Too High", "SIP/2.0 600 Busy Everywhere\r\n", 600},
      {"", "SIP/2.0 600 Busy Everywhere\r\n", 600},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    SipMessage message;
    message.set_custom_status(kCases[i].custom);
    const Built built = build(message, kCustomStatusCode, invite());
    ASSERT_EQ(built.result, 1);
    EXPECT_EQ(built.text.rfind(kCases[i].status_line, 0), 0u);
    EXPECT_EQ(message.status_code(), kCases[i].status_code);
  }
}

TEST(BuildResponse, Failures) {
  SipMessage message;
  // Refused before anything is written, so the marker from build() is still there.
  Built built = build(message, 486, "INVITE sip:100@127.0.1.1 SIP/2.0");  // no CR LF
  EXPECT_EQ(built.result, 0);
  EXPECT_EQ(built.text, "untouched");

  SipMessage unknown;
  // 480 has no status line of its own here; this failure comes later and leaves an empty text
  // instead of the marker.
  built = build(unknown, 480, invite());
  EXPECT_EQ(built.result, 0);
  EXPECT_EQ(built.text, "");
}

TEST(BuildResponse, RefusesWhatDoesNotFit) {
  // Many Via lines: the request fits a datagram, the response not 1500 bytes.
  std::string request = "INVITE sip:100@127.0.1.1 SIP/2.0\r\n";
  while (request.size() < 1900) request += "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-0123456789\r\n";
  // The loop ends with 32 Via lines of 59 bytes, so the lines to be copied take 1888 bytes by
  // themselves.
  request += "\r\n";
  SipMessage message;
  EXPECT_EQ(build(message, 486, request).result, 0);
  // The same object is used a second time, so a refusal must not leave state behind that lets the
  // next call through.
  EXPECT_EQ(build(message, 486, request).text, "");

  // A small caller buffer is a bound as well.
  SipMessage small;
  // Called directly, because build() offers the full kResponseSize.
  small.set_contact_host(kContactHost);
  // The status line takes 23 bytes and would fit, but the first Via would not; the output must end
  // up empty, not cut short.
  char out[32] = "junk";
  EXPECT_EQ(small.build_response(out, sizeof out, 486, invite().c_str()), 0);
  EXPECT_STREQ(out, "");

  SipMessage too_long;
  // The start line adds 18 bytes to kRequestSize, which puts the request over its limit.
  const std::string huge = "INVITE x SIP/2.0\r\n" + std::string(kRequestSize, 'a');
  EXPECT_EQ(build(too_long, 486, huge).result, 0);
}

TEST(BuildResponse, DrawsExactlyOneTagPerResponse) {
  SipMessage message;
  // The generator is shared, so setting its state makes the next tag predictable.
  hex_id_generator().set_state(12345);
  ASSERT_EQ(build(message, 404, invite()).result, 1);
  // The seed does not matter, as set_state replaces it on the next line.
  HexIdGenerator expected(0);
  expected.set_state(12345);
  char tag[kTagDigits + 1];
  expected.next_hex(tag, sizeof tag, static_cast<int>(kTagDigits));
  EXPECT_STREQ(message.tag(), tag);
  // The equal tag shows that the first draw was used for it; the equal state shows that no further
  // draw followed.
  EXPECT_EQ(hex_id_generator().state(), expected.state());
}

// The line to remove is the second Via, so a removal that simply took the first one would be
// noticed.
const char kResponse[] =
    "SIP/2.0 180 Ringing\r\n"
    "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-pbx\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-own\r\n"
    "To: <sip:100@127.0.1.1>;tag=d\r\n"
    "\r\n";

TEST(RemoveLineWith, Cases) {
  static const struct {
    const char* message;
    const char* text;
    int result;
    const char* expected;
  } kCases[] = {
      {kResponse, "z9hG4bK-own", 1,
       "SIP/2.0 180 Ringing\r\n"
       "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-pbx\r\n"
       "To: <sip:100@127.0.1.1>;tag=d\r\n"
       "\r\n"},
      {kResponse, "z9hG4bK-absent", 1, kResponse},
      {kResponse, "", 1, kResponse},
      {"SIP/2.0 200 OK z9hG4bK-own\r\nVia: a\r\n", "z9hG4bK-own", 1,
       "SIP/2.0 200 OK z9hG4bK-own\r\nVia: a\r\n"},  // only on the first line
      {"SIP/2.0 200 OK\r\nVia: x;branch=z9hG4bK-own", "z9hG4bK-own", 1, "SIP/2.0 200 OK"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    char out[kRemovedMax + 1] = "junk";
    EXPECT_EQ(remove_line_with(out, sizeof out, kCases[i].message, kCases[i].text), kCases[i].result);
    EXPECT_STREQ(out, kCases[i].expected);
  }
}

TEST(RemoveLineWith, NotSipLeavesOutUntouched) {
  // A text that does not start as SIP is turned away before out is touched, unlike the refusal for
  // length below, which empties it.
  char out[64] = "untouched";
  EXPECT_EQ(remove_line_with(out, sizeof out, "###KXVOIP-REPORT:\r\nx", "x"), 0);
  EXPECT_STREQ(out, "untouched");
}

TEST(RemoveLineWith, RefusesMoreThanTheLimit) {
  std::string message = "SIP/2.0 200 OK\r\n";
  // With the 16 bytes of the status line the message is over kRemovedMax, and as "absent" is not
  // found, no removal can shorten it.
  message += std::string(kRemovedMax, 'x');
  char out[kViaMessageSize] = "junk";  // larger than the limit on purpose
  EXPECT_EQ(remove_line_with(out, sizeof out, message.c_str(), "absent"), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace tenvarix::sipmsg

/*
 * Checks what a relay does to a request before passing it on: it puts its own Via above the
 * sender's, completes the sender's Via with the address the packet came from, and lowers
 * Max-Forwards or adds it. The cases compare whole messages, so a change to any other byte, body
 * included, fails as well. Most go through a helper that turns a refusal into a fixed text; the
 * reason for a refusal is checked separately through add_via_result.
 */
#include "sipmsg/relay_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sipmsg/ip_address.h"
#include "sipmsg/sip_message.h"

namespace tenvarix::sipmsg {
namespace {

// Gives 127.0.2.x in network order, as make_sockaddr expects: last = 9 makes 0x7f000209, which is
// 127.0.2.9.
common::SockAddr source(uint8_t last, uint16_t port) {
  common::SockAddr a{};
  make_sockaddr(a, htonl(0x7f000200u | last), port);
  return a;
}

// A result of 0 from add_via means refused. It becomes a marker string, so one comparison covers
// both outcomes.
std::string relayed(const std::string& message, const common::SockAddr& from) {
  char out[kViaMessageSize];
  if (add_via(out, sizeof out, message.c_str(), "127.0.0.1:5061", "z9hG4bK-0123456789abcdef", from) == 0) {
    return "(refused)";
  }
  return out;
}

// Must agree with the address and branch passed in relayed(). It starts with a CRLF and ends
// without one, so it can be appended straight to the line that goes before the new Via.
const std::string kOurs = "\r\nVia: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-0123456789abcdef";

// What the previous hop's Via becomes, and what happens to Max-Forwards.
TEST(AddVia, OurViaOnTopThePreviousHopCompletedMaxForwardsLowered) {
  // An rport without a value gets the source port, and received is added at the end of the first
  // Via value unless one is there. Values the sender already filled in are kept, and a second
  // value after the comma belongs to an earlier hop.
  const struct {
    const char* name;
    std::string via;      // the request's top Via line
    std::string headers;  // the rest of its header lines
    std::string via_out;  // that Via line as relayed
    std::string headers_out;
  } cases[] = {
      {"rport asked, same host: received all the same (RFC 3581 4)",
       "Via: SIP/2.0/UDP 127.0.2.9:5060;rport;branch=z9hG4bK-a", "Max-Forwards: 70\r\n",
       "Via: SIP/2.0/UDP 127.0.2.9:5060;rport=5072;branch=z9hG4bK-a;received=127.0.2.9", "Max-Forwards: 69\r\n"},
      {"no rport, same host: received all the same", "Via: SIP/2.0/UDP 127.0.2.9:5072;branch=z9hG4bK-a",
       "Max-Forwards: 70\r\n", "Via: SIP/2.0/UDP 127.0.2.9:5072;branch=z9hG4bK-a;received=127.0.2.9",
       "Max-Forwards: 69\r\n"},
      {"rport asked last, other host", "Via: SIP/2.0/UDP 10.1.1.1:5060;branch=z9hG4bK-a;rport", "Max-Forwards: 1\r\n",
       "Via: SIP/2.0/UDP 10.1.1.1:5060;branch=z9hG4bK-a;rport=5072;received=127.0.2.9", "Max-Forwards: 0\r\n"},
      {"no rport, a name", "Via: SIP/2.0/UDP pbx.example;branch=z9hG4bK-a", "Max-Forwards:  12\r\n",
       "Via: SIP/2.0/UDP pbx.example;branch=z9hG4bK-a;received=127.0.2.9", "Max-Forwards: 11\r\n"},
      {"rport with a value and received kept", "Via: SIP/2.0/UDP 10.1.1.1;rport=9;received=127.0.2.8;branch=z9hG4bK-a",
       "", "Via: SIP/2.0/UDP 10.1.1.1;rport=9;received=127.0.2.8;branch=z9hG4bK-a", "Max-Forwards: 70\r\n"},
      {"a second value on the line stays as it is",
       "Via: SIP/2.0/UDP 127.0.2.9:5060;rport;branch=z9hG4bK-a, SIP/2.0/UDP 10.0.0.1;rport", "Max-Forwards: 5\r\n",
       "Via: SIP/2.0/UDP 127.0.2.9:5060;rport=5072;branch=z9hG4bK-a;received=127.0.2.9, SIP/2.0/UDP 10.0.0.1;rport",
       "Max-Forwards: 4\r\n"},
      {"an rport-like name is no rport", "Via: SIP/2.0/UDP 127.0.2.9:5060;rports;branch=z9hG4bK-a",
       "Max-Forwards: 70\r\n", "Via: SIP/2.0/UDP 127.0.2.9:5060;rports;branch=z9hG4bK-a;received=127.0.2.9",
       "Max-Forwards: 69\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body repeats ";rport" and a Max-Forwards line, so an edit that runs past the blank line
    // would show up.
    const std::string body = "v=0\r\na=x;rport\r\nMax-Forwards: 3\r\n";
    const std::string tail = "Call-ID: r1\r\nCSeq: 1 INVITE\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string in = "INVITE sip:1@127.0.0.1 SIP/2.0\r\n" + c.via + "\r\n" + c.headers + tail + "\r\n" + body;
    // An existing Max-Forwards is rewritten where it stands, before the tail; a missing one is
    // added as the last header line, after the tail. Both branches drop their final CRLF because
    // the blank-line text that follows brings it back.
    const std::string want = "INVITE sip:1@127.0.0.1 SIP/2.0" + kOurs + "\r\n" + c.via_out + "\r\n" +
                             (c.headers.empty() ? tail.substr(0, tail.size() - 2) + "\r\n" +
                                                      c.headers_out.substr(0, c.headers_out.size() - 2)
                                                : c.headers_out + tail.substr(0, tail.size() - 2)) +
                             "\r\n\r\n" + body;
    EXPECT_EQ(relayed(in, source(9, 5072)), want);
  }
}

// RFC 3261 7.3.1: the Via's name in any letter case, white space before its
// colon; neither a longer name, nor the compact form, nor a Via in the body.
TEST(AddVia, FindsTheViaByItsName) {
  // The new Via goes directly above the first one found, not directly under the request line, so a
  // To line before it stays on top. The sender's spelling and spacing of the name are kept, and
  // later Via lines are left alone.
  const struct {
    const char* message;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"INVITE sip:1@h SIP/2.0\r\nTo: <sip:1@h>\r\nVIA  : SIP/2.0/UDP 127.0.2.9;rport;branch=x\r\n\r\n",
       "INVITE sip:1@h SIP/2.0\r\nTo: <sip:1@h>\r\nVia: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-0123456789abcdef"
       "\r\nVIA  : SIP/2.0/UDP 127.0.2.9;rport=5072;branch=x;received=127.0.2.9\r\nMax-Forwards: 70\r\n\r\n"},
      {"INVITE sip:1@h SIP/2.0\r\nvia:\tSIP/2.0/UDP 127.0.2.9\r\nVia: SIP/2.0/UDP 127.0.0.6\r\n\r\n",
       "INVITE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-0123456789abcdef"
       "\r\nvia:\tSIP/2.0/UDP 127.0.2.9;received=127.0.2.9\r\nVia: SIP/2.0/UDP 127.0.0.6\r\nMax-Forwards: 70\r\n\r\n"},
      {"INVITE sip:1@h SIP/2.0\r\nViaduct: SIP/2.0/UDP 127.0.0.5\r\n\r\n", nullptr},
      {"INVITE sip:1@h SIP/2.0\r\nv: SIP/2.0/UDP 127.0.0.5\r\n\r\n", nullptr},
      {"INVITE sip:1@h SIP/2.0\r\nTo: <sip:1@h>\r\n\r\nvia : SIP/2.0/UDP 127.0.0.5\r\n", nullptr},
      // "SIP/2.0" only inside the Via: no Via line follows the line that holds it.
      {"INVITE sip:1@h\r\nVia: SIP/2.0/UDP 127.0.0.5\r\n\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(relayed(c.message, source(9, 5072)), c.expected != nullptr ? c.expected : "(refused)");
  }
}

// Why a message was refused: the INVITE check answers a malformed one
// differently from one that only lacks room.
TEST(AddVia, NamesWhyItRefuses) {
  const std::string head =
      "INVITE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.2.9:5072\r\nMax-Forwards: 70\r\nCall-ID: c\r\n\r\n";
  // The sender's Via gains its source address as well.
  const size_t room = kViaMessageSize - 1 - kOurs.size() - std::strlen(";received=127.0.2.9") - head.size();
  // The largest message that still goes through: one byte is kept for the NUL, and the room taken
  // by the new Via and the received parameter is subtracted. Max-Forwards goes from 70 to 69,
  // which has the same width and costs nothing.
  const std::string fits = head + std::string(room, 'a');
  // The one extra "a" tips the message over the limit, and doubling the buffer does not help,
  // since kViaMessageSize applies whatever the buffer size. The 40-byte buffer shows the other
  // limit: a short message that lacks room in the output.
  const struct {
    std::string message;
    size_t size;
    ViaResult result;
  } cases[] = {
      {head, kViaMessageSize, ViaResult::kAdded},
      {fits, kViaMessageSize, ViaResult::kAdded},
      {fits + "a", kViaMessageSize, ViaResult::kTooLarge},
      {fits + "a", kViaMessageSize * 2, ViaResult::kTooLarge},  // the message's own limit
      {head, 40, ViaResult::kTooLarge},
      {"INVITE sip:1@h SIP/2.0\r\nTo: <sip:1@h>\r\n\r\n", kViaMessageSize, ViaResult::kMalformed},
      {"INVITE x SIP/2.0\r\nCall-ID: c", kViaMessageSize, ViaResult::kMalformed},
      {"hello", kViaMessageSize, ViaResult::kMalformed},
      // Malformed wins over too large: room would not help it.
      {"INVITE x SIP/2.0\r\n" + std::string(kViaMessageSize, 'a'), kViaMessageSize, ViaResult::kMalformed},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Filled with "x" so that the check for an empty string on refusal proves that the output was
    // cleared.
    std::string out(cases[i].size, 'x');
    EXPECT_EQ(add_via_result(out.data(), out.size(), cases[i].message.c_str(), "127.0.0.1:5061",
                             "z9hG4bK-0123456789abcdef", source(9, 5072)),
              cases[i].result);
    if (cases[i].result != ViaResult::kAdded) {
      EXPECT_STREQ(out.c_str(), "");
    }
  }
}

// The two edits do not depend on the order of the headers: 9 becomes 8 on its own line, and the
// new Via goes in below it, right above the sender's.
TEST(AddVia, MaxForwardsAboveTheViaIsLoweredToo) {
  EXPECT_EQ(relayed("BYE sip:1@h SIP/2.0\r\nMax-Forwards: 9\r\nVia: SIP/2.0/UDP 127.0.2.9:5072;branch=z9hG4bK-a\r\n"
                    "Call-ID: c\r\n\r\n",
                    source(9, 5072)),
            "BYE sip:1@h SIP/2.0\r\nMax-Forwards: 8" + kOurs +
                "\r\nVia: SIP/2.0/UDP 127.0.2.9:5072;branch=z9hG4bK-a;received=127.0.2.9\r\nCall-ID: c\r\n\r\n");
}

// -1 means that no usable value was found, which keeps it apart from a real 0, a request with no
// hops left. Larger numbers are held at 255. The name is matched in this exact letter case, and
// the search ends at the blank line.
TEST(AddVia, MaxForwardsValue) {
  const struct {
    const char* message;
    int value;
  } cases[] = {{"BYE x SIP/2.0\r\nMax-Forwards: 70\r\n\r\n", 70},
               {"BYE x SIP/2.0\r\nMax-Forwards:0\r\n\r\n", 0},
               {"BYE x SIP/2.0\r\nMax-Forwards: 999\r\n\r\n", 255},
               {"BYE x SIP/2.0\r\nMax-Forwards: none\r\n\r\n", -1},
               {"BYE x SIP/2.0\r\nCall-ID: c\r\n\r\nMax-Forwards: 0\r\n", -1},
               {"BYE x SIP/2.0\r\nmax-forwards: 0\r\n\r\n", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(max_forwards_value(c.message), c.value);
  }
}

// In the first message "SIP/2.0" appears only inside the Via line, and in the second the Via
// stands in the body. The third Via has no host after the transport. The last message is well
// formed but too large, and is refused in the same way.
TEST(AddVia, Refusals) {
  const std::string big(kViaMessageSize, 'x');
  for (const std::string& message :
       {std::string("INVITE sip:1@h\r\nVia: SIP/2.0/UDP a\r\n\r\n"),
        std::string("INVITE sip:1@h SIP/2.0\r\nCall-ID: c\r\n\r\nVia: SIP/2.0/UDP a\r\n"),
        std::string("INVITE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP\r\n\r\n"),
        std::string("INVITE sip:1@h SIP/2.0\r\nTo: <sip:1@h>\r\n\r\n"), std::string("hello\r\nVia: x\r\n"),
        "INVITE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP a\r\nX: " + big + "\r\n\r\n"}) {
    // Just the first 60 characters go into the trace, as the last message carries kViaMessageSize
    // bytes of filler.
    SCOPED_TRACE(message.substr(0, 60));
    EXPECT_EQ(relayed(message, source(9, 5060)), "(refused)");
  }
}

}  // namespace
}  // namespace tenvarix::sipmsg

#include "sipmsg/via_header.h"

#include <gtest/gtest.h>

#include <string>

#include "sipmsg/ip_address.h"

namespace tenvarix::sipmsg {
namespace {

// Numbered from 0, the header values are: the first line, the two halves of the second line around
// its comma, then the third line with its extra blanks. The last Via stands behind the empty line
// and so belongs to the body.
const std::string kMessage =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-0123456789abcdef\r\n"
    "Via: SIP/2.0/UDP pbx.example:5070;rport=5099;received=127.0.2.9;branch=z9hG4bKa, SIP/2.0/UDP 127.0.3.1\r\n"
    "Via:   SIP/2.0/UDP 127.0.4.1:5080 ;rport; branch=z9hG4bKc\r\n"
    "Call-ID: x\r\n\r\n"
    "Via: SIP/2.0/UDP 127.0.9.9:1;branch=body\r\n";

TEST(ViaValue, ValuesInOrderAcrossLinesAndCommas) {
  const struct {
    int n;
    const char* sent_by;
    uint16_t port;
    const char* branch;
    const char* received;
    bool rport_asked;
    uint16_t rport;
    const char* reply;  // via_reply_address, or nullptr when there is none
  } cases[] = {
      {0, "127.0.0.1:5061", 5061, "z9hG4bK-0123456789abcdef", "", false, 0, "127.0.0.1:5061"},
      {1, "pbx.example:5070", 5070, "z9hG4bKa", "127.0.2.9", false, 5099, "127.0.2.9:5099"},
      {2, "127.0.3.1", 0, "", "", false, 0, "127.0.3.1:5060"},
      {3, "127.0.4.1:5080", 5080, "z9hG4bKc", "", true, 0, "127.0.4.1:5080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    ViaValue via;
    ASSERT_TRUE(via_value(kMessage, c.n, via));
    EXPECT_EQ(via.sent_by, c.sent_by);
    EXPECT_EQ(via.port, c.port);
    EXPECT_EQ(via.branch, c.branch);
    EXPECT_EQ(via.received, c.received);
    EXPECT_EQ(via.rport_asked, c.rport_asked);
    EXPECT_EQ(via.rport, c.rport);
    common::SockAddr to{};
    ASSERT_TRUE(via_reply_address(via, to));
    char text[kIpPortTextSize];
    EXPECT_STREQ(sockaddr_text(text, sizeof text, to), c.reply);
  }
  ViaValue none;
  EXPECT_FALSE(via_value(kMessage, 4, none)) << "a Via in the body is no header";
}

// Parsing succeeds with a host name as sent-by; only the step to an address fails, since there is
// no received to supply one.
TEST(ViaValue, ANameWithoutReceivedHasNoReplyAddress) {
  ViaValue via;
  ASSERT_TRUE(via_value("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP pbx.example:5070;branch=z9hG4bKa\r\n\r\n", 0, via));
  common::SockAddr to{};
  EXPECT_FALSE(via_reply_address(via, to));
}

// Three ways to have no value 0: no Via line, a Via without a sent-by, and the compact name "v",
// which is not accepted as a Via.
TEST(ViaValue, MalformedOrMissing) {
  for (const char* message : {"SIP/2.0 200 OK\r\nCall-ID: x\r\n\r\n", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP\r\n\r\n",
                              "SIP/2.0 200 OK\r\nv: SIP/2.0/UDP 127.0.0.1\r\n\r\n"}) {
    SCOPED_TRACE(message);
    ViaValue via;
    EXPECT_FALSE(via_value(message, 0, via));
  }
}

// The system's own transactions match a peer's answer under either name;
// the relay's reading (above) stays with the long one.
TEST(ViaValue, TopViaInEitherForm) {
  const struct {
    const char* message;
    const char* branch;  // nullptr: none found
  } cases[] = {
      {"SIP/2.0 503 Failed\r\nv: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-a, SIP/2.0/UDP h\r\n\r\n", "z9hG4bK-a"},
      {"SIP/2.0 503 Failed\r\nV : SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-b\r\n\r\n", "z9hG4bK-b"},
      {"SIP/2.0 503 Failed\r\nVia: SIP/2.0/UDP 127.0.0.5;branch=z9hG4bK-c\r\nv: SIP/2.0/UDP h;branch=d\r\n\r\n",
       "z9hG4bK-c"},
      {"SIP/2.0 503 Failed\r\nvv: SIP/2.0/UDP 127.0.0.5;branch=z9hG4bK-e\r\n\r\n", nullptr},
      {"SIP/2.0 503 Failed\r\nCall-ID: x\r\n\r\nv: SIP/2.0/UDP 127.0.0.5;branch=body\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ViaValue via;
    EXPECT_EQ(top_via_any_form(c.message, via), c.branch != nullptr);
    if (c.branch != nullptr) {
      EXPECT_EQ(via.branch, c.branch);
    }
  }
}

// A value alone on its line takes the whole line with it; one followed by a comma takes only
// itself and the separator, so the next value moves up behind "Via: ".
TEST(RemoveVia, TheLineOrTheValue) {
  const struct {
    const char* message;
    const char* expected;
  } cases[] = {
      {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a;branch=1\r\nVia: SIP/2.0/UDP b\r\nCall-ID: c\r\n\r\n",
       "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP b\r\nCall-ID: c\r\n\r\n"},
      {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a;branch=1, SIP/2.0/UDP b\r\nCall-ID: c\r\n\r\n",
       "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP b\r\nCall-ID: c\r\n\r\n"},
      // The reason phrase may hold the branch's letters; only the Via goes.
      {"SIP/2.0 200 branch=1\r\nVia: SIP/2.0/UDP a;branch=1\r\n\r\n", "SIP/2.0 200 branch=1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ViaValue top;
    ASSERT_TRUE(via_value(c.message, 0, top));
    char out[256];
    ASSERT_EQ(remove_via(out, sizeof out, c.message, top), 1);
    EXPECT_STREQ(out, c.expected);
  }
  const char* message = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a;branch=1\r\nVia: SIP/2.0/UDP b\r\n\r\n";
  ViaValue top;
  ASSERT_TRUE(via_value(message, 0, top));
  // The shortened message needs 38 characters and a NUL, so 20 bytes cannot hold it. The old
  // content shows that a refused call empties the buffer instead of leaving it alone.
  char small[20] = "junk";
  EXPECT_EQ(remove_via(small, sizeof small, message, top), 0);
  EXPECT_STREQ(small, "");
}

}  // namespace
}  // namespace tenvarix::sipmsg

#include "sipmsg/relay_branch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "sipmsg/ip_address.h"

namespace tenvarix::sipmsg {
namespace {

const HashKey kKey{0x1234, 0x5678};

std::string request(const std::string& start, const std::string& via, const std::string& to_tag,
                    const std::string& cseq) {
  return start + " SIP/2.0\r\nVia: SIP/2.0/UDP " + via +
         "\r\nFrom: <sip:4000@127.0.2.9>;tag=f1\r\nTo: <sip:5551234@127.0.0.1>" +
         (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: c1\r\nCSeq: " + cseq + "\r\n\r\n";
}

common::SockAddr address(uint8_t last, uint16_t port) {
  common::SockAddr a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000200u | last);
  a.sin_port = htons(port);
  return a;
}

const common::SockAddr kPbx = address(9, 5060);

// As the relay picks it: from the top Via when it carries the cookie, else
// from the request's fields.
std::string branch_of(const std::string& text, const common::SockAddr& reply_to = kPbx) {
  char out[kRelayBranchSize];
  ViaValue top;
  EXPECT_TRUE(via_value(text, 0, top)) << text;
  if (!relay_branch_of_via(kKey, top, reply_to, out, sizeof out)) {
    EXPECT_TRUE(relay_branch(kKey, text, out, sizeof out)) << text;
  }
  return out;
}

// RFC 3261 16.11: the copies of one transaction share a branch, every other
// transaction gets its own: with the magic cookie and without it.
TEST(RelayBranch, SameForOneTransactionNewForAnother) {
  for (const char* via : {"127.0.2.9:5060;branch=z9hG4bK-inv1;rport", "127.0.2.9:5060"}) {
    SCOPED_TRACE(via);
    const bool cookie = std::string(via).find("z9hG4bK") != std::string::npos;
    const std::string invite = branch_of(request("INVITE sip:5551234@127.0.0.1", via, "", "1 INVITE"));
    EXPECT_TRUE(has_relay_branch_form(invite)) << invite;
    EXPECT_EQ(branch_of(request("INVITE sip:5551234@127.0.0.1", via, "", "1 INVITE")), invite) << "retransmission";
    EXPECT_EQ(branch_of(request("CANCEL sip:5551234@127.0.0.1", via, "", "1 CANCEL")), invite) << "its CANCEL";
    if (cookie) {
      // The ACK of a non-2xx answer carries the INVITE's Via (17.1.1.3); the
      // answer's To tag is in it, which only the cookie-less form hashes.
      EXPECT_EQ(branch_of(request("ACK sip:5551234@127.0.0.1", via, "dev1", "1 ACK")), invite) << "ACK of a failure";
    }
    const std::string reinvite_via = cookie ? "127.0.2.9:5060;branch=z9hG4bK-inv2;rport" : via;
    const std::string reinvite = branch_of(request("INVITE sip:5551234@127.0.0.1", reinvite_via, "dev1", "2 INVITE"));
    const std::string bye_via = cookie ? "127.0.2.9:5060;branch=z9hG4bK-bye;rport" : via;
    const std::string bye = branch_of(request("BYE sip:5551234@127.0.0.1", bye_via, "dev1", "3 BYE"));
    const std::string ack_via = cookie ? "127.0.2.9:5060;branch=z9hG4bK-ack2;rport" : via;
    const std::string ack = branch_of(request("ACK sip:5551234@127.0.0.1", ack_via, "dev1", "2 ACK"));
    EXPECT_NE(reinvite, invite);
    EXPECT_NE(bye, invite);
    EXPECT_NE(bye, reinvite);
    // With the cookie the ACK of a 2xx is a transaction of its own; without
    // it only the method would tell it from its INVITE, which the hash
    // leaves out for the CANCEL's sake.
    if (cookie) {
      EXPECT_NE(ack, reinvite) << "the ACK of a 2xx is a transaction of its own";
    }
  }
}

TEST(RelayBranch, TheSameBranchFromAnotherHostIsAnotherTransaction) {
  EXPECT_NE(branch_of(request("INVITE sip:1@127.0.0.1", "127.0.2.9:5060;branch=z9hG4bK-1", "", "1 INVITE")),
            branch_of(request("INVITE sip:1@127.0.0.1", "127.0.2.8:5060;branch=z9hG4bK-1", "", "1 INVITE")));
  EXPECT_NE(branch_of(request("INVITE sip:1@127.0.0.1", "127.0.2.9", "", "1 INVITE")),
            branch_of(request("INVITE sip:1@127.0.0.1", "127.0.2.8", "", "1 INVITE")));
}

// The branch binds where the response goes back: a Via below the relay's
// that was changed to lead elsewhere no longer matches it.
TEST(RelayBranch, TheRelaysOwnViaIsToldFromTheViaBelowIt) {
  const std::string invite = request("INVITE sip:1@127.0.0.1", "127.0.2.9:5060;branch=z9hG4bK-1", "", "1 INVITE");
  ViaValue below;
  ASSERT_TRUE(via_value(invite, 0, below));
  char again[kRelayBranchSize];
  ASSERT_TRUE(relay_branch_of_via(kKey, below, kPbx, again, sizeof again));
  EXPECT_EQ(again, branch_of(invite));
  EXPECT_NE(branch_of(invite, address(8, 5060)), branch_of(invite)) << "another host";
  EXPECT_NE(branch_of(invite, address(9, 5070)), branch_of(invite)) << "another port";
  ViaValue old_style;
  ASSERT_TRUE(via_value(request("INVITE sip:1@127.0.0.1", "127.0.2.9", "", "1 INVITE"), 0, old_style));
  EXPECT_FALSE(relay_branch_of_via(kKey, old_style, kPbx, again, sizeof again));
  EXPECT_STREQ(again, "");
}

TEST(RelayBranch, WhereTheAnswerGoesBack) {
  const struct {
    const char* via;
    common::SockAddr source;
    const char* reply;
  } cases[] = {
      {"SIP/2.0/UDP 127.0.2.9:5070;rport;branch=z9hG4bK-1", address(9, 6000), "127.0.2.9:6000"},
      {"SIP/2.0/UDP 127.0.2.9:5070;branch=z9hG4bK-1", address(9, 6000), "127.0.2.9:5070"},
      {"SIP/2.0/UDP pbx.example;branch=z9hG4bK-1", address(8, 6000), "127.0.2.8:5060"},
      {"SIP/2.0/UDP 10.0.0.1:5070;received=127.0.2.7;branch=z9hG4bK-1", address(8, 6000), "127.0.2.7:5070"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.via);
    // The Via's fields are views into the text, which must outlive them.
    const std::string text = std::string("SIP/2.0 200 OK\r\nVia: ") + c.via + "\r\n\r\n";
    ViaValue via;
    ASSERT_TRUE(via_value(text, 0, via));
    common::SockAddr to{};
    ASSERT_TRUE(relayed_reply_address(via, c.source, to));
    char reply[kIpPortTextSize];
    EXPECT_STREQ(sockaddr_text(reply, sizeof reply, to), c.reply);
  }
}

TEST(RelayBranch, Refusals) {
  char out[kRelayBranchSize] = "x";
  EXPECT_FALSE(relay_branch(kKey, "BYE sip:1@127.0.0.1 SIP/2.0\r\nCall-ID: c\r\n\r\n", out, sizeof out));
  EXPECT_STREQ(out, "");
  char small[kRelayBranchSize - 1] = "x";
  EXPECT_FALSE(relay_branch(kKey, request("BYE sip:1@h", "127.0.2.9", "", "1 BYE"), small, sizeof small));
  EXPECT_STREQ(small, "");
  for (const char* bad : {"z9hG4bK-0123456789abcde", "z9hG4bK-0123456789abcdeF", "z9hG4bK0123456789abcdef0",
                          "z9hG4bK-0123456789abcdef0"}) {
    EXPECT_FALSE(has_relay_branch_form(bad)) << bad;
  }
  EXPECT_TRUE(has_relay_branch_form("z9hG4bK-0123456789abcdef"));
}

}  // namespace
}  // namespace tenvarix::sipmsg

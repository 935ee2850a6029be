/*
 * Checks the conversions between IPv4 addresses, socket addresses and their text. Byte order is
 * the main thing to watch: ip_text and make_sockaddr take the address in network order, the
 * host_ip functions in host order, and ports are passed in host order. The resolver turns
 * "host:port" text into a socket address, with a default port for text that names no usable one.
 */
#include "sipmsg/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

namespace tenvarix::sipmsg {
namespace {

constexpr uint32_t kHost127_0_1_1 = 0x7F000101;  // 127.0.1.1, host order

TEST(IpText, NetworkAndHostOrder) {
  char buf[kIpTextSize];
  EXPECT_STREQ(ip_text(buf, sizeof buf, htonl(kHost127_0_1_1)), "127.0.1.1");
  EXPECT_STREQ(host_ip_text(buf, sizeof buf, kHost127_0_1_1), "127.0.1.1");
  EXPECT_STREQ(host_ip_text(buf, sizeof buf, 0xFFFFFFFFu), "255.255.255.255");
  EXPECT_STREQ(host_ip_text(buf, sizeof buf, 0x7F000201), "127.0.2.1");
  char port_text[kIpPortTextSize];
  // 0x10000 + 20576 is 86112; dropping everything above 16 bits leaves 20576.
  EXPECT_STREQ(host_ip_port_text(port_text, sizeof port_text, kHost127_0_1_1, 0x10000 + 20576),
               "127.0.1.1:20576");  // only the low 16 bits of the port
  EXPECT_STREQ(host_ip_port_text(port_text, sizeof port_text, 0xFFFFFFFFu, 65535), "255.255.255.255:65535");
}

// Eight bytes hold seven characters and the NUL, so the text ends after "255.255".
TEST(IpText, CutAtCapacity) {
  char buf[8];
  EXPECT_STREQ(host_ip_text(buf, sizeof buf, 0xFFFFFFFFu), "255.255");
}

TEST(SockAddr, MakeTextCompare) {
  common::SockAddr a;
  // The fill pattern makes any byte that make_sockaddr leaves unset show up, the padding included.
  std::memset(&a, 0xAB, sizeof a);
  make_sockaddr(a, htonl(kHost127_0_1_1), 5062);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(ntohs(a.sin_port), 5062);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), kHost127_0_1_1);
  for (unsigned char zero : a.sin_zero) EXPECT_EQ(zero, 0);
  char text[kIpPortTextSize];
  EXPECT_STREQ(sockaddr_text(text, sizeof text, a), "127.0.1.1:5062");

  common::SockAddr b = a;
  b.sin_family = 0;
  b.sin_zero[3] = 7;
  EXPECT_TRUE(same_sockaddr(a, b));  // family and padding are not compared
  b.sin_port = htons(5063);
  EXPECT_FALSE(same_sockaddr(a, b));
  b = a;
  b.sin_addr.s_addr = htonl(kHost127_0_1_1 + 1);
  EXPECT_FALSE(same_sockaddr(a, b));
}

// Ports 1 to 65534 are taken from the text. The values 0 and 65535, a negative number, an empty
// port and letters all fall back to the default of 5060.
TEST(ResolveSockaddr, PortRules) {
  static const struct {
    const char* text;
    uint16_t expected_port;
  } kCases[] = {
      {"127.0.1.1:65535", 5060}, {"127.0.1.1:0", 5060},  {"127.0.1.1:5070", 5070},
      {"127.0.1.1:", 5060},      {"127.0.1.1", 5060},    {"127.0.1.1:65534", 65534},
      {"127.0.1.1:1", 1},        {"127.0.1.1:-5", 5060}, {"127.0.1.1:abc", 5060},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].text);
    std::string text = kCases[i].text;
    common::SockAddr addr;
    ASSERT_EQ(resolve_sockaddr(addr, text.c_str(), 5060), &addr);
    EXPECT_EQ(addr.sin_family, AF_INET);
    EXPECT_EQ(ntohs(addr.sin_port), kCases[i].expected_port);
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr), kHost127_0_1_1);
    EXPECT_EQ(text, kCases[i].text);  // the text is left as it was
  }
}

TEST(ResolveSockaddr, Failures) {
  common::SockAddr addr;
  EXPECT_EQ(resolve_sockaddr(addr, "", 5060), nullptr);
  EXPECT_EQ(resolve_sockaddr(addr, ":5060", 5060), nullptr);
  EXPECT_EQ(resolve_sockaddr(addr, nullptr, 5060), nullptr);
  // One character over the limit is refused outright; the host is not shortened and then looked
  // up.
  const std::string long_host(kMaxHostLen + 1, 'a');
  EXPECT_EQ(resolve_sockaddr(addr, long_host.c_str(), 5060), nullptr);
}

TEST(ResolveSockaddr, HostName) {
  common::SockAddr addr;
  ASSERT_NE(resolve_sockaddr(addr, "localhost:5080", 5060), nullptr);
  EXPECT_EQ(ntohs(addr.sin_port), 5080);
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr) >> 24, 127u);
}

}  // namespace
}  // namespace tenvarix::sipmsg

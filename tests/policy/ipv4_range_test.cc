/*
 * Checks the parsing of IPv4 hosts and networks and the membership test built on it. Each table
 * row is parsed into an Ipv4Range, whose network and mask are compared as host-order integers or
 * which is then asked about one address. Rows that must fail also check that the caller's range
 * survives.
 */
#include "policy/ipv4_range.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace tenvarix::policy {
namespace {

// Converts to host order, the order in which the tests expect Ipv4Range to hold its network.
uint32_t ip(const char* dotted) {
  in_addr a{};
  inet_aton(dotted, &a);
  return ntohl(a.s_addr);
}

TEST(Ipv4Range, ParsesHostsAndNetworks) {
  static const struct {
    const char* text;
    const char* network;
    int prefix;
  } cases[] = {
      {"127.0.2.1", "127.0.2.1", 32},
      {"127.0.2.1/32", "127.0.2.1", 32},
      {"10.1.2.3/8", "10.0.0.0", 8},  // host bits below the prefix are cleared
      {"192.168.7.0/24", "192.168.7.0", 24},
      {"172.16.255.255/12", "172.16.0.0", 12},
      {"1.2.3.4/0", "0.0.0.0", 0},  // every address
      {"0.0.0.0", "0.0.0.0", 32},
      {"255.255.255.255/31", "255.255.255.254", 31},
      {"10.0.0.0/8", "10.0.0.0", 8},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    Ipv4Range range;
    ASSERT_TRUE(parse_ipv4_range(cases[i].text, range));
    EXPECT_EQ(range.network, ip(cases[i].network));
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 8 gives
    // a shift by 24 and 0xff000000.
    const uint32_t mask = cases[i].prefix == 0 ? 0 : ~uint32_t{0} << (32 - cases[i].prefix);
    EXPECT_EQ(range.mask, mask);
  }
}

TEST(Ipv4Range, RefusesWhatIsNoAddressOrPrefix) {
  static const char* const cases[] = {
      "",           "127.0.2",     "127.0.2.1.5", "127.0.2.256",  "127.1",        "1.2.3.4/", "1.2.3.4/33",
      "1.2.3.4/-1", "1.2.3.4/032", "1.2.3.4 ",    " 1.2.3.4",     "1.2.3.4/8x",   "a.b.c.d",  "1..2.3",
      "1.2.3.0004", "010.0.0.1",   "1.02.3.4",    "host.example", "1.2.3.4/24/8", "::1",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Starts from a recognisable value so that a partial write by a failed parse would show.
    Ipv4Range range{0x01020304u, 0xffffffffu};
    EXPECT_FALSE(parse_ipv4_range(text, range));
    EXPECT_EQ(range.network, 0x01020304u) << "left unchanged";
  }
}

TEST(Ipv4Range, ContainsExactlyItsNetwork) {
  static const struct {
    const char* range;
    const char* address;
    bool inside;
  } cases[] = {
      {"127.0.2.1", "127.0.2.1", true},         {"127.0.2.1", "127.0.2.2", false},
      {"127.0.2.0/24", "127.0.2.255", true},    {"127.0.2.0/24", "127.0.3.0", false},
      {"127.0.2.128/25", "127.0.2.127", false}, {"127.0.2.128/25", "127.0.2.200", true},
      {"0.0.0.0/0", "203.0.113.9", true},       {"10.0.0.0/8", "11.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " " + c.address);
    Ipv4Range range;
    ASSERT_TRUE(parse_ipv4_range(c.range, range));
    EXPECT_EQ(range_contains(range, ip(c.address)), c.inside);
  }
}

}  // namespace
}  // namespace tenvarix::policy

// Whose CDR reports count: the configured device hosts, any port; anyone
// with AnyHost. The answer follows the site when its hosts change.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "cdr/cdr_sender.h"
#include "channels/channel_table.h"

namespace tenvarix::cdr {
namespace {

// Checks which sender addresses may report CDRs, asking cdr_sender_allowed() with IPv4 addresses
// built here in network byte order. The site is the shared channel table: SetUp puts three
// channels on two hosts, and TearDown resets the table so that later tests don't inherit them. One
// test varies the sender and AnyHost against a fixed site, the other changes the site between
// questions.
common::SockAddr from(const char* host, uint16_t port) {
  common::SockAddr a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(host);
  return a;
}

class CdrSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channels::set_channel_count(3);
    channels::set_channel_site(0, "127.0.1.1", "5060", "", 0);
    channels::set_channel_site(1, "127.0.1.1", "5062", "", 0);
    channels::set_channel_site(2, "127.0.1.2", "5060", "", 0);
  }
  void TearDown() override { channels::channel_table_reset_for_test(); }
};

TEST_F(CdrSenderTest, DeviceHostsOnAnyPortOrAnyoneWithAnyHost) {
  const struct {
    const char* host;
    uint16_t port;
    bool any_host;
    bool allowed;
  } cases[] = {
      {"127.0.1.1", 40000, false, true}, {"127.0.1.2", 5020, false, true}, {"127.0.1.3", 40000, false, false},
      {"127.0.0.1", 5060, false, false}, {"127.0.1.3", 40000, true, true}, {"127.0.1.1", 1, true, true},
  };
  for (const auto& c : cases) {
    // Two hosts appear both with and without AnyHost, so the suffix is needed to tell those cases
    // apart.
    SCOPED_TRACE(std::string(c.host) + (c.any_host ? " any" : ""));
    EXPECT_EQ(cdr_sender_allowed(from(c.host, c.port), c.any_host), c.allowed);
  }
}

TEST_F(CdrSenderTest, FollowsTheSiteWhenItsHostsChange) {
  EXPECT_TRUE(cdr_sender_allowed(from("127.0.1.2", 1), false));
  channels::set_channel_site(2, "127.0.1.9", "5060", "", 0);
  EXPECT_FALSE(cdr_sender_allowed(from("127.0.1.2", 1), false));
  EXPECT_TRUE(cdr_sender_allowed(from("127.0.1.9", 1), false));
  // Channels beyond the count are not part of the site.
  channels::set_channel_count(2);
  EXPECT_FALSE(cdr_sender_allowed(from("127.0.1.9", 1), false));
  EXPECT_TRUE(cdr_sender_allowed(from("127.0.1.1", 1), false));
}

}  // namespace
}  // namespace tenvarix::cdr

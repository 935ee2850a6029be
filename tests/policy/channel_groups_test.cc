// Operator groups through the routing decision: INVITEs in, the channel each
// goes to (or the all-busy answer) out.
#include "policy/channel_groups.h"

#include <gtest/gtest.h>

#include <string>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "routing/routing_test_env.h"
#include "routing/sip_dispatch.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::routing::test {
namespace {

constexpr uint16_t kDevicePort = 5062;
const common::SockAddr kPbx = loopback_addr("127.0.1.1", 5080);

class ChannelGroupsTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    policy::channel_groups_reset_for_test();
    common::str_copy(channels::site_config().uri_host_ex, "127.0.0.1:5060");
    common::str_copy(channels::site_config().uri_host_ql, "127.0.0.1:5060");
  }
  void TearDown() override {
    policy::channel_groups_reset_for_test();
    RoutingTest::TearDown();
  }
  // The channel number (from 1) the INVITE went to, 0 for the all-busy
  // answer, -1 for anything else.
  int route(const char* number) {
    SipReply reply;
    const std::string invite = invite_text("call-" + std::to_string(++calls_), number);
    if (!dispatch_datagram(reply, invite.c_str(), kPbx)) return -1;
    const std::string text = reply.text;
    if (text.rfind("SIP/2.0 600 Busy Everywhere", 0) == 0) return 0;
    if (text.rfind("INVITE ", 0) != 0) return -1;
    return static_cast<int>(reply.to.sin_addr.s_addr >> 24);  // device of channel n is 127.0.2.n
  }
  int calls_ = 0;
};

constexpr char kGroupsIni[] =
    "[ChannelGroup]\r\n1=opA\r\n2=opA\r\n3=opB\r\n4=opB\r\n5=\r\n6=opB\r\n"
    "[PrefixRoute]\r\nTotal=4\r\n1=139=opA,opB\r\n2=1391=opB\r\n3=77=ghost,opA\r\n4=nonsense\r\n";

TEST_F(ChannelGroupsTest, LongestPrefixPicksGroupsInOrderEachRoundRobinAndTheRestFallsBack) {
  write_ini(kGroupsIni);
  make_idle_channels(6, kDevicePort);
  policy::load_channel_groups(6);
  // In order; a channel once taken stays busy unless the step frees one.
  static const struct {
    const char* number;
    int freed;  // channel made idle before the INVITE, 0 for none
    int channel;
  } steps[] = {
      {"13900", 0, 1}, {"13900", 0, 2},
      {"13900", 0, 3},  // opA has none left: the route's next group
      {"13912", 0, 4},  // "1391" is longer than "139": opB only, after its channel 3
      {"555", 0, 5},    // no route: every voice channel, from the start
      {"771", 0, 0},    // a route whose groups are busy is all-busy, though channel 6 is idle
      {"13900", 0, 6}, {"555", 0, 0},
      {"13900", 1, 1},  // opA's position was channel 2: the round goes on to channel 1
      {"13912", 3, 3},  // opB's was channel 6, its last: round to its first again
      {"", 5, 5},       // no user in the Request-URI matches no route
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].freed != 0) channels::set_channel_state(steps[i].freed - 1, "idle/1");
    EXPECT_EQ(route(steps[i].number), steps[i].channel);
  }
}

TEST_F(ChannelGroupsTest, UnknownNamesAndBadRoutesAreToldOnceAtStart) {
  write_ini(kGroupsIni);
  make_idle_channels(6, kDevicePort);
  policy::load_channel_groups(6);
  const std::vector<std::string> ours = {"[PrefixRoute] 3: group 'ghost' names no channel",
                                         "[PrefixRoute] 4 = 'nonsense' is not PREFIX=GROUP[,GROUP...], ignored"};
  EXPECT_EQ(log_messages(), ours);
  const std::vector<std::string> rows = {"[ChannelGroup]|Groups|2",
                                         "|opA|2",
                                         "|opB|3",
                                         "||",
                                         "[PrefixRoute]|Total|4",
                                         "|Route|139=opA,opB",
                                         "|Route|1391=opB",
                                         "|Route|77=ghost,opA",
                                         "|Route|nonsense",
                                         "||"};
  EXPECT_EQ(set_rows(), rows);
  for (int i = 0; i < 10; ++i) (void)route("771");
  std::vector<std::string> told;
  for (const std::string& m : log_messages()) {
    if (m.rfind("[PrefixRoute]", 0) == 0) told.push_back(m);
  }
  EXPECT_EQ(told, ours) << "routing tells none of them again";
}

TEST_F(ChannelGroupsTest, WithoutSettingsEveryCallGoesRoundRobinAsBefore) {
  write_ini("");
  make_idle_channels(3, kDevicePort);
  policy::load_channel_groups(3);
  const std::vector<std::string> rows = {"[ChannelGroup]|Groups|0", "||", "[PrefixRoute]|Total|0", "||"};
  EXPECT_EQ(set_rows(), rows);
  EXPECT_EQ(log_messages(), std::vector<std::string>{});
  EXPECT_EQ(route("13900"), 1);
  EXPECT_EQ(route("*"), 2);
  EXPECT_EQ(route("555"), 3);
  EXPECT_EQ(route("555"), 0);
  const std::string ini = read_ini();
  EXPECT_NE(ini.find("[ChannelGroup]\r\n1=\r\n2=\r\n3=\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[PrefixRoute]\r\nTotal=0\r\n"), std::string::npos) << ini;
}

TEST_F(ChannelGroupsTest, TheStarRouteTakesWhatNoLongerPrefixDoes) {
  write_ini("[ChannelGroup]\r\n1=a\r\n2=b\r\n3=b\r\n[PrefixRoute]\r\nTotal=2\r\n1=*=b\r\n2=44=a\r\n");
  make_idle_channels(3, kDevicePort);
  policy::load_channel_groups(3);
  EXPECT_EQ(route("4471"), 1);
  EXPECT_EQ(route("4471"), 0) << "group a is busy; the star route is not a fallback";
  EXPECT_EQ(route("1"), 2);
  EXPECT_EQ(route(""), 3);
  EXPECT_EQ(route("9"), 0);
}

TEST_F(ChannelGroupsTest, SmsChannelsAndChannelsBeyondTheTableAreNeverTaken) {
  write_ini("[ChannelGroup]\r\n1=g\r\n2=g\r\n3=g\r\n[PrefixRoute]\r\nTotal=1\r\n1=1=g\r\n");
  make_idle_channels(3, kDevicePort);
  policy::load_channel_groups(3);
  channels::channel_record(0).mobile_mode.store(1);
  channels::set_channel_count(2);
  EXPECT_EQ(route("1"), 2);
  EXPECT_EQ(route("1"), 0);
}

}  // namespace
}  // namespace tenvarix::routing::test

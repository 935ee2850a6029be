#include "channels/channel_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "common/views.h"
#include "routing/routing_test_env.h"

namespace tenvarix::channels::test {
namespace {

using namespace routing::test;  // the shared fixture and peers

using ChannelTableTest = RoutingTest;

std::string state_of(int index) {
  char text[kStateTextMax + 2];
  channel_copy_state_text(index, text, sizeof text);
  return text;
}

TEST_F(ChannelTableTest, StateTextIsCutToThirtyCharacters) {
  make_idle_channels(1, 5060);
  const std::string forty(40, 'x');
  set_channel_state(0, forty.c_str());
  EXPECT_EQ(state_of(0), forty.substr(0, 30));
}

TEST_F(ChannelTableTest, IdleFlagAndPollDelayFollowThePrefixRules) {
  static const struct {
    const char* text;
    int idle;
    uint32_t delay_ms;
  } cases[] = {
      {"idle/1", 1, kNextPollMs},     {"idle/10", 1, kNextPollMs},        {"IDLE/1 more", 1, kNextPollMs},
      {"Idle/1", 0, kNextPollMs},     {" idle/1", 0, kNextPollMs},        {"idle/2", 0, kNextPollMs},
      {"RESET", 0, kNextPollResetMs}, {"RESETTING", 0, kNextPollResetMs}, {"reset", 0, kNextPollResetMs},
      {"Reset", 0, kNextPollMs},      {"INVITE/2", 0, kNextPollMs},       {"", 0, kNextPollMs},
  };
  make_idle_channels(1, 5060);
  ChannelRecord& record = channel_record(0);
  for (size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].text);
    ManualClock::tick = 0xFFFFF000u + static_cast<uint32_t>(n);  // due times wrap past 2^32
    record.answered = 0;
    record.missed_polls = 7;
    set_reported_channel_state(0, cases[n].text);
    EXPECT_EQ(record.idle.load(), cases[n].idle);
    EXPECT_EQ(record.state_since.load(), ManualClock::tick.load());
    EXPECT_EQ(record.next_poll.load(), ManualClock::tick.load() + cases[n].delay_ms);
    EXPECT_EQ(record.answered.load(), 1);
    EXPECT_EQ(record.missed_polls.load(), 0);
    EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 0, 6), cases[n].text);
  }
}

// The system's own writes are no answer of the device's: a call sent to a
// channel must neither stop the poller's wait nor put its next question off.
TEST_F(ChannelTableTest, SystemStatesLeaveAnsweredAndNextPollAlone) {
  static const struct {
    const char* text;
    int idle;
  } cases[] = {
      {"INVITE/2", 0}, {"checking", 0}, {"-3-", 0}, {"addr err", 0}, {"RESET", 0}, {"idle/1", 1},
  };
  make_idle_channels(1, 5060);
  ChannelRecord& record = channel_record(0);
  for (size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].text);
    ManualClock::tick = 0xFFFFF000u + static_cast<uint32_t>(n);
    record.answered = 0;
    record.next_poll = 1234;
    record.missed_polls = 7;
    set_channel_state(0, cases[n].text);
    EXPECT_EQ(record.idle.load(), cases[n].idle);
    EXPECT_EQ(record.state_since.load(), ManualClock::tick.load());
    EXPECT_EQ(record.next_poll.load(), 1234u);
    EXPECT_EQ(record.answered.load(), 0);
    EXPECT_EQ(record.missed_polls.load(), 0);
    EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 0, 6), cases[n].text);
  }
}

TEST_F(ChannelTableTest, StateChangeWritesTheStatusRowToTheEventLogFile) {
  make_idle_channels(2, 5070);
  set_channel_state(1, "busy/3");
  EXPECT_NE(log_files().find("127.0.2.2  5070  -  busy/3  -r-  \r\n"), std::string::npos);
}

TEST_F(ChannelTableTest, FindsLowestIndexWithExactCallId) {
  make_idle_channels(4, 5060);
  record_call(1, "same-call", "z9hG4bK-a", SockAddr{});
  record_call(3, "same-call", "z9hG4bK-b", SockAddr{});
  EXPECT_EQ(find_channel_by_call_id("same-call"), 1);
  EXPECT_EQ(find_channel_by_call_id("Same-Call"), -1);
  EXPECT_EQ(find_channel_by_call_id("same-cal"), -1);
  EXPECT_EQ(find_channel_by_call_id("same-call2"), -1);
  set_channel_count(1);  // only configured channels are searched
  EXPECT_EQ(find_channel_by_call_id("same-call"), -1);
  set_channel_count(0);
  EXPECT_EQ(find_channel_by_call_id("initial0"), -1);
}

TEST_F(ChannelTableTest, ForwardTargetTellsTheDirection) {
  make_idle_channels(2, 5062);
  const SockAddr pbx = loopback_addr("127.0.1.1", 5080);
  record_call(0, "c", "z9hG4bK-x", pbx);
  static const struct {
    const char* host;
    uint16_t port;
    ForwardDirection direction;
  } cases[] = {
      {"127.0.2.1", 5062, ForwardDirection::kTowardsCaller},  // the channel's device
      {"127.0.2.1", 5064, ForwardDirection::kTowardsDevice},  // the device's host, another port
      {"127.0.1.1", 5080, ForwardDirection::kTowardsDevice},  // the PBX
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    SockAddr out{};
    EXPECT_EQ(forward_target(0, loopback_addr(c.host, c.port), out), c.direction);
    const SockAddr expected = c.direction == ForwardDirection::kTowardsCaller ? pbx : loopback_addr("127.0.2.1", 5062);
    EXPECT_EQ(out.sin_addr.s_addr, expected.sin_addr.s_addr);
    EXPECT_EQ(out.sin_port, expected.sin_port);
  }
  SockAddr out{};
  EXPECT_EQ(forward_target(2, pbx, out), ForwardDirection::kNone);
  EXPECT_FALSE(channel_device_addr(2, out));
  EXPECT_TRUE(channel_device_addr(1, out));
}

TEST_F(ChannelTableTest, DeviceAddressPortTextRules) {
  static const struct {
    const char* port_text;
    uint16_t port;
  } cases[] = {
      {"5062", 5062}, {"65534", 65534}, {"1", 1}, {"65535", 5060}, {"0", 5060}, {"-1", 5060}, {"abc", 5060}, {"", 5060},
  };
  make_idle_channels(1, 5060);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port_text);
    set_channel_site(0, "127.0.2.9", c.port_text, "", 0);
    SockAddr out{};
    ASSERT_TRUE(resolve_device_addr(0, &out));
    EXPECT_EQ(ntohs(out.sin_port), c.port);
    EXPECT_EQ(out.sin_family, AF_INET);
    EXPECT_EQ(out.sin_addr.s_addr, loopback_addr("127.0.2.9", 0).sin_addr.s_addr);
  }
}

TEST_F(ChannelTableTest, FailedDeviceLookupKeepsTheOldAddressAndShowsAddrErr) {
  TENVARIX_NEED_NETJAIL();
  make_idle_channels(1, 5066);
  set_channel_site(0, "no-such-host.invalid", "5066", "", 0);
  EXPECT_FALSE(resolve_device_addr(0, nullptr));
  EXPECT_EQ(state_of(0), "addr err");
  EXPECT_EQ(channel_record(0).idle.load(), 0);
  SockAddr out{};
  ASSERT_TRUE(channel_device_addr(0, out));
  EXPECT_EQ(ntohs(out.sin_port), 5066);
}

TEST_F(ChannelTableTest, SmsPbxMatchesHostAndPortOrAnyPort) {
  SmsPbxEntry entries[3];
  entries[0].addr = loopback_addr("127.0.3.1", 0);     // any port
  entries[1].addr = loopback_addr("127.0.3.2", 5090);  // that port only
  // entries[2] stays all zeros: a host that did not resolve.
  EXPECT_FALSE(is_sms_pbx(loopback_addr("127.0.3.1", 4000)));  // no entries yet
  set_sms_pbx_entries(entries, 3);
  static const struct {
    const char* host;
    uint16_t port;
    bool match;
  } cases[] = {
      {"127.0.3.1", 4000, true},  {"127.0.3.1", 5060, true},  {"127.0.3.2", 5090, true},
      {"127.0.3.2", 5091, false}, {"127.0.3.3", 5090, false}, {"0.0.0.0", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    EXPECT_EQ(is_sms_pbx(loopback_addr(c.host, c.port)), c.match);
  }
}

}  // namespace
}  // namespace tenvarix::channels::test

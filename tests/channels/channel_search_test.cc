// The channel table's quick paths against the plain rules they stand for:
// the counts by state kind against a count of the stored texts, the Call-ID
// search against "lowest index whose text is equal", and the round-robin
// scan against a step-by-step walk.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channels/channel_table.h"
#include "channels/state_kind.h"
#include "routing/routing_test_env.h"

namespace tenvarix::channels::test {
namespace {

using namespace routing::test;  // the shared fixture and peers

using ChannelSearchTest = RoutingTest;

StateKindCounts recount_texts(int count) {
  StateKindCounts counts;
  for (int i = 0; i < count; ++i) {
    char text[kStateTextMax + 2];
    channel_copy_state_text(i, text, sizeof text);
    ++counts.of[static_cast<int>(state_kind_of(text))];
  }
  return counts;
}

void expect_counts_eq(const StateKindCounts& got, const StateKindCounts& want) {
  for (int k = 0; k < kStateKindCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got.of[k], want.of[k]);
  }
}

// Texts of every kind, and ones whose deciding word lies across or beyond
// the cut at 30 characters, so that a kind taken from the text as given
// instead of as stored shows.
const std::string kStates[] = {
    "idle/1",
    "IDLE/1",
    "idle/0",
    "listen/0",
    "LISTEN/1",
    "ring/0",
    "RING/0",
    "Ring/0",
    "dial/0",
    "DIAL/1",
    "end/1",
    "pending/0",
    "OFF/0",
    "off/0",
    "checking",
    "-3-",
    "",
    "INVITE/2",
    "addr err",
    "SMS/0",
    std::string(24, 'x') + "idle/1",  // 30 characters: still idle
    std::string(25, 'x') + "idle/1",  // cut to "...idle/": not idle
    std::string(28, 'x') + "ring",    // cut inside the word
    std::string(26, 'x') + "OFF" + std::string(10, 'y'),
};

TEST_F(ChannelSearchTest, KindCountsAgreeWithACountOfTheStoredTexts) {
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> channel(0, kMaxChannels - 1);
  std::uniform_int_distribution<size_t> state(0, std::size(kStates) - 1);
  const int counts_to_check[] = {0, 1, 8, 64, 511, 512, 513, 1000, kMaxChannels};
  for (int step = 0; step < 4000; ++step) {
    set_channel_state(channel(random), kStates[state(random)].c_str());
    if (step == 2000) channel_table_reset_for_test();  // every text empty again
    if (step % 97 != 0) continue;
    for (int count : counts_to_check) {
      SCOPED_TRACE(testing::Message() << "step " << step << ", " << count << " channels");
      expect_counts_eq(channel_state_kind_counts(count), recount_texts(count));
    }
  }
}

// The SIP server and the poller set states while the summary reads the
// counts: every snapshot covers each channel exactly once, and the end
// agrees with the texts.
TEST_F(ChannelSearchTest, KindCountsAreOneSnapshotWhileTwoThreadsSetStates) {
  std::atomic<bool> done{false};
  auto writer = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> channel(0, kMaxChannels - 1);
    std::uniform_int_distribution<size_t> state(0, std::size(kStates) - 1);
    for (int n = 0; n < 5000; ++n) set_channel_state(channel(random), kStates[state(random)].c_str());
  };
  std::thread reader([&] {
    while (!done.load()) {
      const StateKindCounts counts = channel_state_kind_counts(kMaxChannels);
      int32_t sum = 0;
      for (int32_t n : counts.of) sum += n;
      ASSERT_EQ(sum, kMaxChannels);
    }
  });
  std::thread sip(writer, 1u);
  std::thread poller(writer, 2u);
  sip.join();
  poller.join();
  done.store(true);
  reader.join();
  expect_counts_eq(channel_state_kind_counts(kMaxChannels), recount_texts(kMaxChannels));
}

TEST_F(ChannelSearchTest, CallIdSearchGivesTheLowestChannelWithAnEqualText) {
  set_channel_count(kMaxChannels);
  const std::string long_id(300, 'c');  // stored cut to 255 characters
  record_call(3, "twice@127.0.1.1", "z9hG4bK-a", SockAddr{});
  record_call(700, "twice@127.0.1.1", "z9hG4bK-b", SockAddr{});
  record_call(1023, "last@127.0.1.1", "z9hG4bK-c", SockAddr{});
  record_call(5, "replaced@127.0.1.1", "z9hG4bK-d", SockAddr{});
  record_call(5, "new@127.0.1.1", "z9hG4bK-e", SockAddr{});
  set_channel_call_id(9, long_id.c_str());
  set_channel_call_id(0, "zero");
  static const struct {
    std::string wanted;
    int index;
  } cases[] = {
      {"twice@127.0.1.1", 3},
      {"last@127.0.1.1", 1023},
      {"Last@127.0.1.1", -1},
      {"last@127.0.1.", -1},
      {"last@127.0.1.1 ", -1},
      {"new@127.0.1.1", 5},
      {"replaced@127.0.1.1", -1},
      {long_id.substr(0, 255), 9},
      {long_id, -1},
      {"zero", 0},
      {"", 1},  // channel 1 still has the empty text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted.substr(0, 40));
    EXPECT_EQ(find_channel_by_call_id(c.wanted.c_str()), c.index);
  }
  set_channel_count(700);  // channel 700 and above are not searched
  EXPECT_EQ(find_channel_by_call_id("last@127.0.1.1"), -1);
  EXPECT_EQ(find_channel_by_call_id("twice@127.0.1.1"), 3);
  channel_table_reset_for_test();
  EXPECT_EQ(find_channel_by_call_id("twice@127.0.1.1"), -1);
  EXPECT_EQ(find_channel_by_call_id(""), 0);
}

// The walk the round-robin search stands for: one step at a time by the
// modulus, from position + 1, at most count channels, for an idle voice
// channel whose device address is built.
int walk(int32_t& position, int count) {
  for (int attempt = 0; attempt < count; ++attempt) {
    position = (position + 1) % count;
    if (position < 0) position = 0;
    const ChannelRecord& r = channel_record(position);
    if (r.idle.load() == 1 && r.mobile_mode.load() == 0 && r.device_addr_built.load() == 1) return position;
  }
  return -1;
}

TEST_F(ChannelSearchTest, RoundRobinScanMatchesAStepByStepWalk) {
  std::mt19937 random(7);
  const int counts[] = {1, 2, 8, 64, 1000, kMaxChannels};
  for (int count : counts) {
    for (int table = 0; table < 20; ++table) {
      // From no channel free to every one free, and SMS channels and channels
      // the poller has not yet asked (no device address) among them.
      std::uniform_int_distribution<int> percent(0, 99);
      const int idle_share = table * 5;
      for (int i = 0; i < kMaxChannels; ++i) {
        channel_record(i).idle.store(percent(random) < idle_share ? 1 : 0);
        channel_record(i).mobile_mode.store(percent(random) < 10 ? 1 : 0);
        channel_record(i).device_addr_built.store(percent(random) < 10 ? 0 : 1);
      }
      const int32_t starts[] = {-1, 0, count / 2, count - 1, count, count + 5, kMaxChannels + 3};
      for (int32_t start : starts) {
        SCOPED_TRACE(testing::Message() << count << " channels, table " << table << ", from " << start);
        int32_t expected_position = start;
        const int expected = walk(expected_position, count);
        int32_t position = start;
        EXPECT_EQ(next_idle_voice_channel(position, count), expected);
        EXPECT_EQ(position, expected_position);
      }
    }
  }
}

}  // namespace
}  // namespace tenvarix::channels::test

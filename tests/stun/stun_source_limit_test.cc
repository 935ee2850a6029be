// The bound on answers to the requester itself, with the time handed in.
#include "stun/stun_source_limit.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "common/metrics.h"
#include "common/views.h"
#include "stun_test_env.h"

namespace tenvarix::stun::test {
namespace {

// Checks the per-address bound by calling the limiter directly, with no server and no real
// waiting. stun_source_limit_reset sets the bound, then stun_source_allowed is asked once per
// answer with the sender, the destination and a time in milliseconds. It says whether the answer
// may go out, and refusals show up in the log and in a metric. The two kSender addresses differ
// only in their port and must share one count.
const StunAddress kSender{0, 1, 40000, 0x7f000005};
const StunAddress kSenderOtherPort{0, 1, 40001, 0x7f000005};
const StunAddress kOtherSender{0, 1, 40000, 0x7f000006};
const StunAddress kThirdHost{0, 1, 5000, 0x7f000009};
// The text names port 40000, the sender of the first drop in each of the two seconds, although the
// bound is for the address.
constexpr char kDropLine[] = "STUN: answers to 127.0.0.5:40000 dropped (PerSourcePerSecond 2)";

// One question to the limiter and the verdict expected. The steps run in order against one table,
// so each verdict depends on those before it.
struct Step {
  uint32_t now_ms;
  const StunAddress* sender;
  const StunAddress* destination;
  bool allowed;
};

int drop_lines(const std::string& line) {
  int lines = 0;
  for (const std::string& m : log_messages()) lines += m == line ? 1 : 0;
  return lines;
}

TEST(StunSourceLimit, TwoASecondPerAddressWhateverItsPortAnswersElsewhereNotCounted) {
  common::views_reset_for_test();
  common::metrics_reset_for_test();
  auto limit = std::make_unique<StunSourceLimit>();
  stun_source_limit_reset(*limit, 2);
  const Step steps[] = {
      {1000, &kSender, &kSender, true},
      {1001, &kSender, &kThirdHost, true},                 // a reflection: ReflectPerSecond's
      {1002, &kSenderOtherPort, &kSenderOtherPort, true},  // the same address
      {1003, &kSender, &kSender, false},
      {1004, &kOtherSender, &kOtherSender, true},  // an address of its own
      {1500, &kSender, &kSender, false},
      {1999, &kSenderOtherPort, &kSenderOtherPort, false},
      {2010, &kSender, &kSender, true},  // the window of 1000 is over
      {2011, &kSender, &kSender, true},
      {2012, &kSender, &kSender, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stun_source_allowed(*limit, *steps[i].sender, *steps[i].destination, steps[i].now_ms), steps[i].allowed);
  }
  // 1003, 1500 and 1999 share a line; 2012 begins the next second.
  EXPECT_EQ(drop_lines(kDropLine), 2);
  // Drops at 1003, 1500, 1999 and 2012 are all counted, although they leave only two log lines.
  EXPECT_EQ(common::metrics_value(common::Counter::kStunAnswersDropped), 4u);
}

TEST(StunSourceLimit, ZeroIsNoBound) {
  common::views_reset_for_test();
  common::metrics_reset_for_test();
  auto limit = std::make_unique<StunSourceLimit>();
  stun_source_limit_reset(*limit, 0);
  // All 1000 questions fall into one second, so any bound below 1000 would refuse some.
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_TRUE(stun_source_allowed(*limit, kSender, kSender, i));
  EXPECT_EQ(common::metrics_value(common::Counter::kStunAnswersDropped), 0u);
}

// Many more senders than the table follows, each asking once a second: a
// flooding address keeps its bound although the others push through its set.
TEST(StunSourceLimit, AFloodKeepsItsBoundWhileThousandsOfOthersComeAndGo) {
  common::views_reset_for_test();
  auto limit = std::make_unique<StunSourceLimit>();
  stun_source_limit_reset(*limit, kDefaultPerSourcePerSecond);
  // Four times as many addresses as the table has places, so entries must be replaced all the
  // time.
  constexpr uint32_t kOthers = 4 * kSourceSets * kSourceWays;
  int flood_answers = 0;
  int other_answers = 0;
  for (uint32_t ms = 0; ms < 3000; ++ms) {
    for (int i = 0; i < 20; ++i) flood_answers += stun_source_allowed(*limit, kSender, kSender, ms) ? 1 : 0;
    for (uint32_t k = 0; k < kOthers / 1000 + 1; ++k) {
      // The addresses are taken in turn, and a full round lasts no more than 1000 ms.
      const uint32_t n = (ms * (kOthers / 1000 + 1) + k) % kOthers;
      const StunAddress other{0, 1, 1000, 0x0a000000 + n};
      other_answers += stun_source_allowed(*limit, other, other, ms) ? 1 : 0;
    }
  }
  // 60000 questions over three seconds may win at most three times the bound. Losing its entry
  // would give the flood a fresh count and break this; the lower limit shows it is still served.
  EXPECT_LE(flood_answers, 3 * static_cast<int>(kDefaultPerSourcePerSecond));
  EXPECT_GE(flood_answers, static_cast<int>(kDefaultPerSourcePerSecond));
  EXPECT_EQ(other_answers, 3000 * static_cast<int>(kOthers / 1000 + 1)) << "each other asks under its bound";
}

}  // namespace
}  // namespace tenvarix::stun::test

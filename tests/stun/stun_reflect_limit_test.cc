// The bound on answers that go to an address other than the requester's
// (RESPONSE-ADDRESS), with the time handed in.
#include "stun/stun_reflect_limit.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "common/metrics.h"
#include "common/views.h"
#include "stun_test_env.h"

namespace tenvarix::stun::test {
namespace {

const StunAddress kRequester{0, 1, 40000, 0x7f000005};
const StunAddress kThirdHost{0, 1, 5000, 0x7f000009};
const StunAddress kRequesterOtherPort{0, 1, 40001, 0x7f000005};
constexpr char kDropLine[] = "STUN: answer to 127.0.0.9:5000 for 127.0.0.5:40000 dropped (ReflectPerSecond 2)";

struct Step {
  uint32_t now_ms;
  const StunAddress* destination;
  bool allowed;
};

TEST(StunReflectLimit, TwoASecondInAllTheRequesterItselfAlwaysOneLogLineASecond) {
  common::views_reset_for_test();
  common::metrics_reset_for_test();
  StunReflectLimit limit;
  limit.per_second = 2;
  const Step steps[] = {
      {1000, &kThirdHost, true},          {1001, &kRequester, true},  // its own address: not counted
      {1002, &kRequesterOtherPort, true},                             // another port: counted
      {1003, &kThirdHost, false},         {1500, &kThirdHost, false}, {1600, &kRequester, true},
      {2002, &kThirdHost, true},          {2003, &kThirdHost, true},  {2004, &kThirdHost, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stun_reflect_allowed(limit, kRequester, *steps[i].destination, steps[i].now_ms), steps[i].allowed);
  }
  // Drops at 1003 and 1500 share a line; 2004 begins the next second.
  int lines = 0;
  for (const std::string& m : log_messages()) lines += m == kDropLine ? 1 : 0;
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(common::metrics_value(common::Counter::kStunReflectionsDropped), 3u);
}

TEST(StunReflectLimit, ZeroAllowsOnlyTheRequesterItself) {
  common::views_reset_for_test();
  StunReflectLimit limit;
  limit.per_second = 0;
  EXPECT_FALSE(stun_reflect_allowed(limit, kRequester, kThirdHost, 0));
  EXPECT_FALSE(stun_reflect_allowed(limit, kRequester, kThirdHost, 60000));
  EXPECT_TRUE(stun_reflect_allowed(limit, kRequester, kRequester, 60001));
}

}  // namespace
}  // namespace tenvarix::stun::test

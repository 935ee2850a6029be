#include "policy/address_rate_limit.h"

#include <gtest/gtest.h>

namespace tenvarix::policy {
namespace {

constexpr uint32_t kSecondMs = 1000;

TEST(AddressRateLimit, OncePerIntervalPerAddress) {
  // Steps in order on one limiter: address, tick, whether a line is due.
  static const struct {
    uint32_t ip;
    uint32_t now;
    bool admitted;
  } steps[] = {
      {1, 5000, true},
      {1, 5001, false},
      {2, 5001, true},
      {1, 5999, false},
      {1, 6000, true},
      {2, 6000, false},
      {2, 6001, true},
      {1, 6500, false},
      // Across the wrap of the tick counter.
      {3, 0xfffffe00u, true},
      {3, 0x00000100u, false},
      {3, 0x000001e8u, true},
  };
  AddressRateLimit limit;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rate_limit_admit(limit, steps[i].ip, steps[i].now, kSecondMs), steps[i].admitted);
  }
}

TEST(AddressRateLimit, AFloodOfAddressesNeverAdmitsOneTwiceWithinTheInterval) {
  AddressRateLimit limit;
  const uint32_t now = 1000;
  for (uint32_t ip = 1; ip <= kRateLimitSlots; ++ip) EXPECT_TRUE(rate_limit_admit(limit, ip, now, kSecondMs));
  // Every slot holds a young address: a new one is refused, the old ones too.
  EXPECT_FALSE(rate_limit_admit(limit, kRateLimitSlots + 1, now + 10, kSecondMs));
  for (uint32_t ip = 1; ip <= kRateLimitSlots; ++ip) EXPECT_FALSE(rate_limit_admit(limit, ip, now + 20, kSecondMs));
  // Once they are old, newcomers take their slots, and each is again held to
  // its interval.
  EXPECT_TRUE(rate_limit_admit(limit, kRateLimitSlots + 1, now + kSecondMs, kSecondMs));
  EXPECT_FALSE(rate_limit_admit(limit, kRateLimitSlots + 1, now + kSecondMs + 1, kSecondMs));
  EXPECT_TRUE(rate_limit_admit(limit, 1, now + kSecondMs + 2, kSecondMs));
}

}  // namespace
}  // namespace tenvarix::policy

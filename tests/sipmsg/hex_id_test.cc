/*
 * Checks the generator of hex ids for SIP tags and branches against known values, a second
 * calculation of its sequence and concurrent use. Its state is a 32-bit number that moves by state
 * * 69069 + 1 modulo 2^32, so the seed determines all ids that follow. Tests compare states as
 * well as text, which reveals a lost or extra step that well-formed ids would hide.
 */
#include "sipmsg/hex_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sipmsg/id_matchers.h"

namespace tenvarix::sipmsg {
namespace {

// In these cases the digit is the top four bits of the new state: 3887 leads to 268471204, just
// over 2^28, and so to "1", while 1 leads to 69070 and so to "0".
TEST(HexIdGenerator, SingleDrawKnownValues) {
  static const struct {
    uint32_t before;
    uint32_t after;
    const char* digit;
  } kCases[] = {
      {0, 1, "0"},
      {0xFFFFFFFFu, 0xFFFFFFFFu - 69068u + 1u, "f"},  // 2^32 - 69068
      {1, 69070, "0"},
      {3887, 268471204, "1"},  // just above 2^28
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    HexIdGenerator generator(0);
    // The constructor already steps the state, so it is set directly to begin at the listed value.
    generator.set_state(kCases[i].before);
    char digit[2];
    EXPECT_EQ(generator.next_hex(digit, sizeof digit, 1), digit);
    EXPECT_STREQ(digit, kCases[i].digit);
    EXPECT_EQ(generator.state(), kCases[i].after);
  }
}

TEST(HexIdGenerator, SeedRunsThirtySevenSteps) {
  uint32_t state = 1700000000u;
  // Unsigned arithmetic wraps at 2^32, which supplies the modulus.
  for (int i = 0; i < 37; ++i) state = state * 69069u + 1u;
  EXPECT_EQ(HexIdGenerator(1700000000u).state(), state);
}

// Two generators with the same seed produce the same ids, so ids are distinct only among draws
// from one generator or from different seeds.
TEST(HexIdGenerator, SameSecondSameSequenceOtherSecondOther) {
  HexIdGenerator a(1700000000u);
  HexIdGenerator b(1700000000u);
  HexIdGenerator c(1700000001u);
  char ta[kTagDigits + 1], tb[kTagDigits + 1], tc[kTagDigits + 1];
  for (int i = 0; i < 4; ++i) {
    a.next_hex(ta, sizeof ta, 16);
    b.next_hex(tb, sizeof tb, 16);
    c.next_hex(tc, sizeof tc, 16);
    EXPECT_STREQ(ta, tb);
    EXPECT_STRNE(ta, tc);
  }
}

TEST(HexIdGenerator, DigitsAndLengths) {
  HexIdGenerator generator(1234567u);
  for (int i = 0; i < 200; ++i) {
    char tag[kTagDigits + 1];
    ASSERT_EQ(generator.next_hex(tag, sizeof tag, 16), tag);
    ASSERT_TRUE(is_hex_id(tag, 16)) << tag;
  }
  char buf[8] = "junk";
  // Requests for no digits, for a negative count or without a buffer must use no step, so the
  // state is compared afterwards.
  const uint32_t before = generator.state();
  EXPECT_EQ(generator.next_hex(buf, sizeof buf, 0), buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(generator.next_hex(buf, sizeof buf, -3), buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(generator.next_hex(nullptr, 8, 16), nullptr);
  EXPECT_EQ(generator.state(), before);
  // Sixteen digits are asked for, but 8 bytes hold seven and the terminator.
  generator.next_hex(buf, sizeof buf, 16);  // cut to the capacity
  EXPECT_EQ(std::strlen(buf), sizeof buf - 1);
}

TEST(HexIdGenerator, Branch) {
  HexIdGenerator generator(42u);
  for (int i = 0; i < 50; ++i) {
    char text[32];
    ASSERT_EQ(generator.new_branch(text, sizeof text), text);
    EXPECT_EQ(std::strlen(text), kBranchLen);
    EXPECT_TRUE(is_branch(text)) << text;
  }
  char small[6];
  generator.new_branch(small, sizeof small);
  // Five bytes don't even hold the whole "z9hG4bK" prefix that SIP requires of a branch, so a cut
  // result isn't a valid one.
  EXPECT_STREQ(small, "z9hG4");
  char global[32];
  EXPECT_TRUE(is_branch(new_branch(global, sizeof global)));
}

// Threads draw from one generator: every step of the sequence is taken by
// exactly one draw, so the final state is the same as for serial draws.
TEST(HexIdGenerator, ConcurrentDrawsTakeDistinctSteps) {
  constexpr int kThreads = 4;
  constexpr int kDrawsPerThread = 2000;
  HexIdGenerator shared(99u);
  // The same seed as the shared generator, so equal numbers of draws must end in equal states.
  HexIdGenerator serial(99u);
  // Sized before the threads start; each thread then appends to its own list, and no lock is
  // needed around them.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared, &drawn, t] {
      for (int i = 0; i < kDrawsPerThread; ++i) {
        char tag[kTagDigits + 1];
        shared.next_hex(tag, sizeof tag, 16);
        drawn[t].push_back(tag);
      }
    });
  }
  // The lists and the final state are read after all threads have finished.
  for (std::thread& thread : threads) thread.join();
  char tag[kTagDigits + 1];
  for (int i = 0; i < kThreads * kDrawsPerThread; ++i) serial.next_hex(tag, sizeof tag, 16);
  // If two draws had used the same step, the shared state would lag behind that of the 8000 serial
  // draws.
  EXPECT_EQ(shared.state(), serial.state());
  for (const auto& list : drawn) {
    for (const std::string& id : list) ASSERT_TRUE(is_hex_id(id, 16)) << id;
  }
}

}  // namespace
}  // namespace tenvarix::sipmsg

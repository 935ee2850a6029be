/*
 * Exercises the bounded string copies and formatters at and around their capacity limit. The
 * common contract is that the capacity includes the terminating NUL, that a long text is cut
 * rather than refused, and that the result reports what was actually stored. Guard bytes behind
 * the destination reveal a write past the end, which comparing the text alone would miss.
 */
#include "common/bounded_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

namespace tenvarix::common {
namespace {

// A destination with guard bytes after the declared capacity: a write past
// the capacity changes a guard byte.
struct GuardedBuffer {
  static constexpr size_t kGuard = 8;
  // Room for the largest capacity used plus the guard, so capacity may not exceed 64 or
  // guard_intact() would read outside the array.
  char bytes[64 + kGuard];
  size_t capacity;
  // The whole array is filled, not just the guard, because the guard's position depends on the
  // capacity.
  explicit GuardedBuffer(size_t size) : capacity(size) { std::memset(bytes, '#', sizeof bytes); }
  char* data() { return bytes; }
  bool guard_intact() const {
    for (size_t i = capacity; i < capacity + kGuard; ++i) {
      if (bytes[i] != '#') return false;
    }
    return true;
  }
};

TEST(StrCopy, CutsAtCapacity) {
  static const struct {
    size_t size;
    const char* src;
    const char* expected;
  } kCases[] = {
      {8, "abc", "abc"}, {4, "abcdef", "abc"}, {1, "abc", ""}, {4, "abc", "abc"}, {8, nullptr, ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    GuardedBuffer buf(kCases[i].size);
    EXPECT_EQ(str_copy(buf.data(), buf.capacity, kCases[i].src), buf.data());
    EXPECT_STREQ(buf.data(), kCases[i].expected);
    EXPECT_TRUE(buf.guard_intact());

    // Each function gets a fresh buffer, so a result left by the previous copy cannot make a check
    // pass.
    GuardedBuffer buf2(kCases[i].size);
    EXPECT_EQ(str_copy_len(buf2.data(), buf2.capacity, kCases[i].src), std::strlen(kCases[i].expected));
    EXPECT_TRUE(buf2.guard_intact());

    GuardedBuffer buf3(kCases[i].size);
    char* end = str_copy_end(buf3.data(), buf3.capacity, kCases[i].src);
    EXPECT_EQ(end, buf3.data() + std::strlen(kCases[i].expected));
    EXPECT_EQ(*end, '\0');
    EXPECT_TRUE(buf3.guard_intact());
  }
}

// With no capacity there is no room even for a NUL, so the first byte has to keep its fill
// character; the guard starts at index 0 here.
TEST(StrCopy, ZeroCapacityWritesNothing) {
  GuardedBuffer buf(0);
  EXPECT_EQ(str_copy_len(buf.data(), 0, "abc"), 0u);
  EXPECT_EQ(str_copy_end(buf.data(), 0, "abc"), buf.data());
  EXPECT_TRUE(buf.guard_intact());
}

TEST(StrCopyEnd, ChainsCopies) {
  char buf[16];
  char* p = str_copy_end(buf, sizeof buf, "Via: ");
  // The returned end points at the NUL, so the next copy overwrites it and gets the space that is
  // left: 16 - 5 = 11 bytes, which is 10 characters and the NUL. The chain therefore ends at
  // offset 15.
  p = str_copy_end(p, sizeof buf - static_cast<size_t>(p - buf), "SIP/2.0/UDP 127.0.0.1");
  EXPECT_STREQ(buf, "Via: SIP/2.0/UD");
  EXPECT_EQ(p, buf + 15);
}

// The capacity counts the NUL: keeping at most n characters takes capacity
// n + 1. Every cut around the source's own length, for each of the copies.
TEST(StrCopy, CapacityCountsTheNul) {
  static const char kSource[] = "abcdefgh";  // 8 characters
  static const struct {
    size_t capacity;
    size_t kept;
  } kCases[] = {
      {1, 0}, {2, 1}, {7, 6}, {8, 7}, {9, 8}, {10, 8}, {30, 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.capacity);
    GuardedBuffer copy(c.capacity);
    EXPECT_EQ(str_copy_len(copy.data(), copy.capacity, kSource), c.kept);
    EXPECT_EQ(std::strlen(copy.data()), c.kept);
    EXPECT_EQ(std::memcmp(copy.data(), kSource, c.kept), 0);
    EXPECT_TRUE(copy.guard_intact());

    GuardedBuffer range(c.capacity);
    // The result 1 means the range was not empty; it stays 1 when the text is cut, even to nothing
    // at capacity 1.
    EXPECT_EQ(str_copy_range(range.data(), range.capacity, kSource, kSource + 8), 1);
    EXPECT_STREQ(range.data(), copy.data());
    EXPECT_TRUE(range.guard_intact());

    GuardedBuffer formatted(c.capacity);
    // Unlike snprintf, format_len returns the length kept, not the length the full text would have
    // had.
    EXPECT_EQ(format_len(formatted.data(), formatted.capacity, "%s", kSource), c.kept);
    EXPECT_STREQ(formatted.data(), copy.data());
    EXPECT_TRUE(formatted.guard_intact());
  }
}

TEST(StrCopy, NullDestinationWritesNothing) {
  EXPECT_EQ(str_copy_len(nullptr, 8, "abc"), 0u);
  EXPECT_EQ(format_len(nullptr, 8, "%s", "abc"), 0u);
}

// Copies may overlap within one buffer, as when a text is moved to its start.
TEST(StrCopy, OverlappingSourceMovesDown) {
  // Source and destination share the buffer, so the copy must handle overlap, which memcpy does
  // not allow.
  char buf[16] = "  value";
  EXPECT_EQ(str_copy_len(buf, sizeof buf, buf + 2), 5u);
  EXPECT_STREQ(buf, "value");
}

TEST(StrCopyRange, Cases) {
  const char* text = "Call-ID: abc;x";
  char buf[8] = "junk";
  EXPECT_EQ(str_copy_range(buf, sizeof buf, text + 9, text + 12), 1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(str_copy_range(buf, sizeof buf, text, text + 14), 1);
  EXPECT_STREQ(buf, "Call-ID");  // cut to the capacity

  // The buffer is refilled before each rejected range to show that a null end, an empty range and
  // a reversed range all clear the old text as well as returning 0.
  std::strcpy(buf, "junk");
  EXPECT_EQ(str_copy_range(buf, sizeof buf, text + 3, nullptr), 0);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "junk");
  EXPECT_EQ(str_copy_range(buf, sizeof buf, text + 3, text + 3), 0);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "junk");
  EXPECT_EQ(str_copy_range(buf, sizeof buf, text + 4, text + 3), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(str_copy_range(nullptr, 8, text, text + 3), 0);
}

TEST(Format, LenAndEndCut) {
  char buf[8];
  EXPECT_EQ(format_len(buf, sizeof buf, "%d.%d", 12, 34), 5u);
  EXPECT_STREQ(buf, "12.34");
  // Ten characters into 8 bytes leave 7, and the returned length is 7 too, so it can be used
  // directly as an offset into the buffer.
  EXPECT_EQ(format_len(buf, sizeof buf, "%s", "0123456789"), 7u);
  EXPECT_STREQ(buf, "0123456");
  char* end = format_end(buf, sizeof buf, "x%dy", 5);
  EXPECT_EQ(end, buf + 3);
  EXPECT_STREQ(buf, "x5y");
}

}  // namespace
}  // namespace tenvarix::common

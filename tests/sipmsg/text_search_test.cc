#include "sipmsg/text_search.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

namespace tenvarix::sipmsg {
namespace {

TEST(TextPrefixLen, Cases) {
  static const struct {
    const char* text;
    const char* prefix;
    size_t expected;
  } kCases[] = {
      {"###KXVOIP-REPORT:ID=10000", "###KXVOIP", 9},
      {"###KXVOIP-REPORT:ID=10000", "", 0},
      {"###KX", "###KXVOIP", 0},      // text ends inside the prefix
      {"###kxvoip", "###KXVOIP", 0},  // case-sensitive
      {"", "A", 0},
      {nullptr, "A", 0},
      {"SIP/2.0 200 OK", nullptr, 0},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_prefix_len(kCases[i].text, kCases[i].prefix), kCases[i].expected);
  }
}

TEST(TextEqualLen, Cases) {
  static const struct {
    const char* a;
    const char* b;
    size_t expected;
  } kCases[] = {
      {"abc", "abc", 3}, {"", "", 0}, {"abc", "abd", 0}, {"abc", "abcd", 0}, {"abcd", "abc", 0}, {nullptr, "abc", 0},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_equal_len(kCases[i].a, kCases[i].b), kCases[i].expected);
  }
}

TEST(TextPrefixNocase, Cases) {
  // The result is a bool, so an empty prefix counts as a match here, unlike in text_prefix_len.
  static const struct {
    const char* text;
    const char* prefix;
    bool expected;
  } kCases[] = {
      {"invite sip:100@127.0.1.1 SIP/2.0", "INVITE ", true},
      {"InViTe x", "INVITE ", true},
      {"INVITEx", "INVITE ", false},  // the space is part of the prefix
      {"REGISTER sip:x", "INVITE ", false},
      {"anything", "", true},
      {"", "", true},
      {"INV", "INVITE ", false},
      {"[kx-sms]", "[KX-SMS]", true},  // only letters fold; brackets match as they are
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_prefix_nocase(kCases[i].text, kCases[i].prefix), kCases[i].expected);
  }
}

TEST(FindText, FirstOccurrenceOrNone) {
  const char* text = "a;tag=1;tag=2";
  // The second "tag=" starts at offset 8; the first one must win.
  EXPECT_EQ(find_text(text, "tag="), text + 2);
  EXPECT_EQ(find_text(text, "nope"), nullptr);
  // An empty search text finds nothing, where strstr would return the start.
  EXPECT_EQ(find_text(text, ""), nullptr);
  EXPECT_EQ(find_text("", "a"), nullptr);
  EXPECT_EQ(find_text(nullptr, "a"), nullptr);
}

TEST(LineFindText, OnlyStartsOnTheFirstLine) {
  const char* text = "INVITE sip:1@h SIP/2.0\r\nTo: <sip:2@h>\r\n";
  // " sip:" begins at the space after the six letters of INVITE.
  EXPECT_EQ(line_find_text(text, " sip:"), text + 6);
  EXPECT_EQ(line_find_text(text, "To: "), nullptr);  // second line
  EXPECT_EQ(line_find_text("\r\nabc", "abc"), nullptr);
  EXPECT_EQ(line_find_text("\nabc", "abc"), nullptr);
  EXPECT_EQ(line_find_text("", "a"), nullptr);
  // A match may start on the line and run over its end.
  const char* spanning = "ab\r\ncd";
  EXPECT_EQ(line_find_text(spanning, "b\r\nc"), spanning + 1);
}

TEST(LineFindChar, StopsAtLineEnd) {
  const char* text = "a@b\r\n@";
  // The second '@' lies past the CR LF and must not be reached. A CR or an LF alone ends the line
  // too, as the next two checks show.
  EXPECT_EQ(line_find_char(text, '@'), text + 1);
  EXPECT_EQ(line_find_char("ab\n@", '@'), nullptr);
  EXPECT_EQ(line_find_char("ab\r@", '@'), nullptr);
  EXPECT_EQ(line_find_char("", '@'), nullptr);
}

TEST(IsPlainText, HighBytes) {
  // The limit lies between 0x80, which passes, and 0x81. Control characters such as 0x01 and 0x7f
  // pass as well, so a true result does not mean that the text is printable.
  EXPECT_TRUE(is_plain_text("Hello\x80world"));
  EXPECT_FALSE(is_plain_text("Hello\x81world"));
  EXPECT_FALSE(is_plain_text("\xff"));
  EXPECT_TRUE(is_plain_text(""));
  EXPECT_TRUE(is_plain_text("\x7f\x01"));
}

}  // namespace
}  // namespace tenvarix::sipmsg

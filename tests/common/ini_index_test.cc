/*
 * Checks that IniIndex, built once from an INI text, answers like the text functions
 * ini_find_value and ini_set_value. The first test asks for each section and key pair in each
 * text, with the text scan as the reference. The second applies the same edits to a text and to
 * its index, then compares that index with one built afresh from the edited text.
 */
#include "common/ini_index.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ini_text.h"

namespace tenvarix::common {
namespace {

// The index must answer every lookup exactly as the text scan does, or the
// store would read other values while it holds the file.
const char* const kTexts[] = {
    "[Window]\r\nXpos=5\r\n",
    "[ Window ]\r\n  Xpos  =   5 7  \r\n",
    "[A]\r\nk=\r\n",
    "[A]\r\n;k=1\r\n",
    "[A]\r\nk=1\r\n[B]\r\nj=2\r\n",
    "[A]\r\nk=1\r\n[a]\r\nk=2\r\nj=3\r\n",
    "[A]\r\nk=1\r\nK=2\r\n",
    "[A]\nk=lf only\n",
    "[A]\r\nk=a=b\r\n",
    "k=1\r\n[A]\r\n",
    "",
    "[A]\r\nk=cr\r inside\r\n",
    "[A]\r\nk=v \r  ",
    "[A] trailing\r\n[k=1\r\nk=2\r\n",
    "[]\r\n=empty key\r\nk\r\n",
    "[A\r\nk=1\r\n",
    "\t[B]\t\r\n\tj\t=\t2\t\r\n[A]\r\n [b] \r\nj=3\r\n",
};
const char* const kSections[] = {"Window", "window", "A", "a", "B", "", "A\r"};
// "[k" is there for the text line "[k=1", which opens like a section header but has no closing
// bracket.
const char* const kKeys[] = {"Xpos", "XPOS", "k", "K", "j", "", "[k"};

TEST(IniIndex, AnswersAsTheTextScanDoes) {
  for (size_t t = 0; t < std::size(kTexts); ++t) {
    IniIndex index;
    index.build(kTexts[t]);
    for (const char* section : kSections) {
      for (const char* key : kKeys) {
        SCOPED_TRACE(testing::Message() << "text " << t << " [" << section << "] " << key);
        std::string_view scanned, indexed;
        const bool in_text = ini_find_value(kTexts[t], section, key, scanned);
        ASSERT_EQ(index.find(section, key, indexed), in_text);
        if (in_text) {
          EXPECT_EQ(indexed, scanned);
        }
      }
    }
  }
}

TEST(IniIndex, SetFollowsTheTextEdit) {
  // The section stands twice, and j at first only under the second copy, so the edit of A/j shows
  // whether text and index write to the same copy.
  std::string ini = "[A]\r\nk=1\r\n[a]\r\nj=2\r\n";
  IniIndex index;
  index.build(ini);
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } edits[] = {{"a", "K", "7"}, {"A", "j", "8"}, {"New", "x", "9"}, {"new", "X", ""}};
  for (const auto& e : edits) {
    ini_set_value(ini, e.section, e.key, e.value);
    index.set(e.section, e.key, e.value);
  }
  IniIndex rebuilt;
  rebuilt.build(ini);
  // A/x, New/k and New/j are never set, so misses are compared too.
  for (const char* section : {"A", "New"}) {
    for (const char* key : {"k", "j", "x"}) {
      SCOPED_TRACE(testing::Message() << section << " " << key);
      std::string_view a, b;
      ASSERT_EQ(index.find(section, key, a), rebuilt.find(section, key, b));
      EXPECT_EQ(a, b);
    }
  }
}

}  // namespace
}  // namespace tenvarix::common

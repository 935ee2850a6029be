#include "common/ini_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tenvarix::common {
namespace {

struct FindCase {
  const char* ini;
  const char* section;
  const char* key;
  bool found;
  const char* value;
};

const FindCase kFindCases[] = {
    {"[Window]\r\nXpos=5\r\n", "window", "XPOS", true, "5"},
    {"[ Window ]\r\n  Xpos  =   5 7  \r\n", "Window", "Xpos", true, "5 7"},
    {"[A]\r\nk=\r\n", "A", "k", true, ""},
    {"[A]\r\n;k=1\r\n", "A", "k", false, ""},
    {"[A]\r\nk=1\r\n[B]\r\nj=2\r\n", "A", "j", false, ""},
    {"[A]\r\nk=1\r\n[a]\r\nk=2\r\n", "a", "k", true, "1"},  // the first section wins
    {"[A]\r\nk=1\r\nK=2\r\n", "A", "k", true, "1"},          // and the first key
    {"[A]\nk=lf only\n", "A", "k", true, "lf only"},
    {"[A]\r\nk=a=b\r\n", "A", "k", true, "a=b"},
    {"k=1\r\n[A]\r\n", "A", "k", false, ""},
    {"", "A", "k", false, ""},
};

TEST(IniText, FindsValuesByCaseInsensitiveNames) {
  for (size_t i = 0; i < std::size(kFindCases); ++i) {
    const FindCase& c = kFindCases[i];
    SCOPED_TRACE(i);
    std::string_view value;
    ASSERT_EQ(ini_find_value(c.ini, c.section, c.key, value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
}

struct SetCase {
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

const SetCase kSetCases[] = {
    {"", "A", "k", "1", "[A]\r\nk=1\r\n"},
    // rewritten in place, the file's spelling of the key kept
    {"; top\r\n[a]\r\n  K = 12abc \r\nx=1\r\n", "A", "k", "12", "; top\r\n[a]\r\nK=12\r\nx=1\r\n"},
    // added after the last non-blank line of its section
    {"[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "A", "z", "3", "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
    {"[A]\r\n[B]\r\n", "A", "z", "3", "[A]\r\nz=3\r\n[B]\r\n"},
    {"[A]", "A", "z", "3", "[A]\r\nz=3\r\n"},
    // a missing section goes to the end; an unterminated last line is ended
    {"[A]\r\nx=1", "C", "k", "4", "[A]\r\nx=1\r\n[C]\r\nk=4\r\n"},
    // comments and unknown lines stay as they are
    {"junk\r\n[A]\r\n;k=9\r\nnoequals\r\n", "A", "k", "1", "junk\r\n[A]\r\n;k=9\r\nnoequals\r\nk=1\r\n"},
    // a line ending in LF alone keeps it
    {"[A]\nk=1\nj=2\n", "A", "k", "5", "[A]\nk=5\nj=2\n"},
};

TEST(IniText, SetRewritesInPlaceOrAppends) {
  for (size_t i = 0; i < std::size(kSetCases); ++i) {
    const SetCase& c = kSetCases[i];
    SCOPED_TRACE(i);
    std::string ini = c.before;
    ini_set_value(ini, c.section, c.key, c.value);
    EXPECT_EQ(ini, c.after);
  }
}

}  // namespace
}  // namespace tenvarix::common

#include "common/ini_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    {"[A]\r\nk=1\r\nK=2\r\n", "A", "k", true, "1"},         // and the first key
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

namespace tenvarix::common {
namespace {

// Each name the program reads only once, and the INI holds more than once.
struct RepeatCase {
  const char* what;
  const char* ini;
  const char* repeats;  // "section|key|count;" for each, in order
};

const RepeatCase kRepeatCases[] = {
    {"none", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", ""},
    {"empty text", "", ""},
    {"a section twice, names in any case",
     "[PbxAllow]\r\nTotal=0\r\n[Info]\r\nTotal=8\r\n[pbxallow]\r\nTotal=1\r\n1=10.0.0.0/8\r\n", "PbxAllow||2;"},
    {"three times", "[A]\r\n[B]\r\n[A]\r\n[a ]\r\n", "A||3;"},
    {"a key twice in its section", "[A]\r\nk=1\r\nj=2\r\nK = 3\r\n", "A|k|2;"},
    {"keys of later copies are not counted", "[A]\r\nk=1\r\n[A]\r\nk=2\r\nk=3\r\n", "A||2;"},
    {"a key in two sections is no repeat", "[A]\r\nk=1\r\n[B]\r\nk=1\r\n", ""},
    {"comments and keys before any section", "k=1\r\nk=2\r\n;x=1\r\n;x=1\r\n[A]\r\n", ""},
    {"in the order of first occurrence", "[B]\r\nx=1\r\nx=1\r\n[A]\r\n[B]\r\n[A]\r\n", "B||2;B|x|2;A||2;"},
};

TEST(IniText, RepeatedSectionsAndKeys) {
  for (const RepeatCase& c : kRepeatCases) {
    SCOPED_TRACE(c.what);
    std::string got;
    for (const IniRepeat& r : ini_repeats(c.ini)) got += r.section + "|" + r.key + "|" + std::to_string(r.count) + ";";
    EXPECT_EQ(got, c.repeats);
  }
}

TEST(IniText, ValuesOfEachCopyOfASection) {
  const std::string ini = "[P]\r\nTotal=0\r\n[Q]\r\nTotal=5\r\n[p]\r\nTotal=2\r\n1=10.0.0.1\r\n[P]\r\n";
  EXPECT_EQ(ini_section_copies(ini, "P"), 3);
  EXPECT_EQ(ini_section_copies(ini, "Q"), 1);
  EXPECT_EQ(ini_section_copies(ini, "R"), 0);
  const struct {
    int copy;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {0, "Total", true, "0"}, {1, "Total", true, "2"}, {1, "1", true, "10.0.0.1"},
      {0, "1", false, ""},     {2, "Total", false, ""}, {3, "Total", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.copy) + c.key);
    std::string_view value;
    ASSERT_EQ(ini_find_value_in_copy(ini, "P", c.copy, c.key, value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// A thousand channels of four sections each are counted in well under a
// blink: a reload must not stall on its own INI.
TEST(IniText, RepeatsOfALargeSiteAreFound) {
  std::string ini;
  for (const char* section : {"VoipIP", "MobileNum", "MobileMode", "SipPort"}) {
    ini += std::string("[") + section + "]\r\n";
    for (int n = 1; n <= 1024; ++n) ini += std::to_string(n) + "=x\r\n";
  }
  ini += "[SipPort]\r\n1=5060\r\n";
  ini += "[VoipIP]\r\n1024=y\r\n";
  ini.insert(ini.find("[MobileNum]"), "17=z\r\n");
  const std::vector<IniRepeat> repeats = ini_repeats(ini);
  ASSERT_EQ(repeats.size(), 3u);
  EXPECT_EQ(repeats[0].section + "|" + repeats[0].key, "VoipIP|");
  EXPECT_EQ(repeats[1].section + "|" + repeats[1].key, "VoipIP|17");
  EXPECT_EQ(repeats[2].section + "|" + repeats[2].key, "SipPort|");
}

}  // namespace
}  // namespace tenvarix::common

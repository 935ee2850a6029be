/*
 * Pins down how the program's arguments are sorted into run, help, version or usage error, and the
 * exact text of its version line and window title. The title tests pass their own build date and
 * time, so the expected string does not change from one build to the next.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/window_title.h"

namespace tenvarix::app {
namespace {

// Words are matched with their case, so --Version is a usage error, and so are two valid words
// together or an empty one.
TEST(CommandLineWords, OnlyHelpAndVersion) {
  static const struct {
    int argc;
    const char* argv[3];
    CommandLine expected;
  } cases[] = {
      {1, {"tenvarix", nullptr, nullptr}, CommandLine::kRun},
      {2, {"tenvarix", "--help", nullptr}, CommandLine::kHelp},
      {2, {"tenvarix", "--version", nullptr}, CommandLine::kVersion},
      {2, {"tenvarix", "--Version", nullptr}, CommandLine::kUsageError},
      {2, {"tenvarix", "Port=5070", nullptr}, CommandLine::kUsageError},
      {2, {"tenvarix", "", nullptr}, CommandLine::kUsageError},
      {3, {"tenvarix", "--version", "--help"}, CommandLine::kUsageError},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parse_command_line(cases[i].argc, cases[i].argv), cases[i].expected);
  }
}

TEST(CommandLineWords, VersionLine) { EXPECT_STREQ(version_line(), "Tenvarix 3.43"); }

TEST(WindowTitle, NamesProductVersionAndBuild) {
  char title[kTitleSize];
  EXPECT_STREQ(format_window_title(title, "Oct  4 2013", "17:07:39"), "Tenvarix v3.43 - (Oct  4 2013, 17:07:39)");
  // rfind from position 0 is a prefix check, as the date and time after it vary.
  EXPECT_EQ(std::string(window_title()).rfind("Tenvarix v3.43 - (", 0), 0u);
}

TEST(WindowTitle, CutsAt99Characters) {
  char title[kTitleSize];
  const std::string long_date(200, 'D');
  format_window_title(title, long_date.c_str(), "17:07:39");
  EXPECT_EQ(strlen(title), kTitleSize - 1);
}

}  // namespace
}  // namespace tenvarix::app

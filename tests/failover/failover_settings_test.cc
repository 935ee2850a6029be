/*
 * Checks how failover settings are read, from a bare code list and from the INI's [Failover]
 * section. One table drives the code-list parser directly. The other writes an INI, loads it, then
 * compares the settings in effect with the text written back and the rows of the set view. In
 * both, refused text must not take effect: the parser leaves what was there, the loader falls back
 * to the defaults. The loaded settings are shared by the process, so the INI test ends by setting
 * default ones.
 */
#include "failover/failover_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "routing/routing_test_env.h"

namespace tenvarix::failover::test {
namespace {

using routing::test::RoutingTest;

struct CodesCase {
  const char* text;
  bool accepted;
  std::vector<int> codes;  // when accepted
};

// The rows fix the parser's limits: codes from 300 to 699, at most 16 of them, blanks allowed
// around a number but not inside it. One bad item refuses the whole list, so "200,503" yields
// nothing although 503 alone is accepted.
const CodesCase kCodesCases[] = {
    {"408,480,500,502,503,504", true, {408, 480, 500, 502, 503, 504}},
    {"503", true, {503}},
    {" 480 , 503\t", true, {480, 503}},
    {"300,699", true, {300, 699}},
    {"", false, {}},
    {"   ", false, {}},
    {"503,", false, {}},
    {",503", false, {}},
    {"503,,480", false, {}},
    {"200,503", false, {}},  // a success is never a failure
    {"299", false, {}},
    {"700", false, {}},
    {"503x", false, {}},
    {"503;480", false, {}},
    {"-503", false, {}},
    {"+503", false, {}},
    {"5 03", false, {}},
    {"99999999999999999999", false, {}},
    {"400,401,402,403,404,405,406,407,408,409,410,411,412,413,414,415",
     true,
     {400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415}},
    {"400,401,402,403,404,405,406,407,408,409,410,411,412,413,414,415,416", false, {}},  // one too many
};

TEST(FailoverCodesTest, ListsParseOrLeaveTheCodesUntouched) {
  for (const CodesCase& c : kCodesCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    FailoverSettings settings;
    // 777 lies outside 300 to 699, so no accepted list could have put it there. Finding it again
    // with a count of 1 shows that a refused list wrote neither field.
    settings.codes[0] = 777;
    settings.code_count = 1;
    ASSERT_EQ(parse_failover_codes(c.text, settings), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(settings.code_count, 1);
      EXPECT_EQ(settings.codes[0], 777);
      continue;
    }
    ASSERT_EQ(settings.code_count, static_cast<int>(c.codes.size()));
    for (size_t i = 0; i < c.codes.size(); ++i) {
      EXPECT_EQ(settings.codes[i], c.codes[i]);
      EXPECT_TRUE(is_failover_code(settings, c.codes[i]));
    }
    // 486 is in range but in none of the lists, so the lookup must go by the list and not by the
    // range.
    EXPECT_FALSE(is_failover_code(settings, 486));
  }
  FailoverSettings settings;
  EXPECT_FALSE(parse_failover_codes(nullptr, settings));
}

struct SettingsCase {
  const char* name;
  const char* ini;
  bool active;
  std::vector<int> codes;
  int tries;
  uint32_t no_answer_ms;
  const char* written;  // the section as written back
  // Cells joined by "|", the section's name only in its first row. Each row is searched for on its
  // own, so other rows in the view do no harm.
  std::vector<std::string> set_rows;
  bool codes_error_logged;
};

// A value beyond a limit falls back to the default and is not clamped: Tries=1025 gives 3,
// NoAnswerMs=600001 gives 0. Only a refused Codes text logs the error; a missing Codes key does
// not.
const SettingsCase kSettingsCases[] = {
    {"Absent",
     "",
     false,
     {408, 480, 500, 502, 503, 504},
     3,
     0,
     "[Failover]\r\nActive=0\r\nCodes=408,480,500,502,503,504\r\nTries=3\r\nNoAnswerMs=0\r\n",
     {"[Failover]|Active|0", "|Codes|408,480,500,502,503,504", "|Tries|3", "|NoAnswerMs|0"},
     false},
    {"Given",
     "[Failover]\r\nActive=1\r\nCodes=480, 503\r\nTries=5\r\nNoAnswerMs=8000\r\n",
     true,
     {480, 503},
     5,
     8000,
     "[Failover]\r\nActive=1\r\nCodes=480, 503\r\nTries=5\r\nNoAnswerMs=8000\r\n",
     {"[Failover]|Active|1", "|Codes|480, 503", "|Tries|5", "|NoAnswerMs|8000"},
     false},
    // Values out of range keep the file's text but not their effect.
    {"OutOfRange",
     "[Failover]\r\nActive=2\r\nCodes=busy\r\nTries=0\r\nNoAnswerMs=-5\r\n",
     false,
     {408, 480, 500, 502, 503, 504},
     3,
     0,
     "[Failover]\r\nActive=2\r\nCodes=busy\r\nTries=0\r\nNoAnswerMs=-5\r\n",
     {"[Failover]|Active|2", "|Codes|busy", "|Tries|0", "|NoAnswerMs|-5"},
     true},
    {"AboveTheLimits",
     "[Failover]\r\nActive=1\r\nTries=1025\r\nNoAnswerMs=600001\r\n",
     true,
     {408, 480, 500, 502, 503, 504},
     3,
     0,
     "Tries=1025\r\nNoAnswerMs=600001\r\n",
     {"|Tries|1025", "|NoAnswerMs|600001"},
     false},
};

class FailoverSettingsTest : public RoutingTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(FailoverSettingsTest, ReadWrittenBackAndShownInTheSetView) {
  const SettingsCase& c = GetParam();
  write_ini(c.ini);
  load_failover_settings();
  const FailoverSettings& settings = failover_settings();
  EXPECT_EQ(settings.active, c.active);
  // Must hold before the loop below, which indexes both lists by the expected size.
  ASSERT_EQ(settings.code_count, static_cast<int>(c.codes.size()));
  for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(settings.codes[i], c.codes[i]);
  EXPECT_EQ(settings.tries, c.tries);
  EXPECT_EQ(settings.no_answer_ms, c.no_answer_ms);
  EXPECT_NE(read_ini().find(c.written), std::string::npos) << read_ini();
  EXPECT_EQ(logged("[Failover] Codes error!! default list used."), c.codes_error_logged);
  const std::vector<std::string> rows = set_rows();
  for (const std::string& row : c.set_rows) EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
  set_failover_settings(FailoverSettings{});
}

// The row's name becomes the end of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Failover, FailoverSettingsTest, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tenvarix::failover::test

// The hourly CDR and raw files and the test entry.
#include <string>

#include "cdr/cdr_files.h"
#include "cdr/cdr_table.h"
#include "cdr_test_env.h"
#include "common/app_paths.h"

namespace tenvarix::cdr::test {
namespace {

// 2024-03-05 10:59:59.900 UTC and 200 ms later.
constexpr int64_t kBeforeElevenMs = 1709636399900;
// 10:59:59.900 plus 200 ms is 11:00:00.100, just into the next hour.
constexpr int64_t kAfterElevenMs = kBeforeElevenMs + 200;

// Both writers pick the file by the clock at the time of the call, so moving the clock is enough
// to switch files.
TEST_F(CdrTestEnv, LinesLandInTheFileOfTheHourTheyAreWrittenIn) {
  set_utc_ms(kBeforeElevenMs);
  cdr_append_line("%s", "first");
  cdr_append_raw("[%d]: %s", 0, "raw first");
  set_utc_ms(kAfterElevenMs);
  cdr_append_line("%s", "second");
  cdr_append_raw("[%d]: %s", 0, "raw second");
  EXPECT_EQ(cdr_file("2024_0305_1000.cdr"), "first\r\n");
  EXPECT_EQ(cdr_file("2024_0305_1100.cdr"), "second\r\n");
  EXPECT_EQ(cdr_file("2024_0305_1000.raw"), "[0]: raw first\r\n");
  EXPECT_EQ(cdr_file("2024_0305_1100.raw"), "[0]: raw second\r\n");
}

// CR LF is added only to text that lacks a final line feed; a bare line feed stays bare.
TEST_F(CdrTestEnv, TextEndingInLineFeedGetsNoSecondLineEnd) {
  cdr_append_line("a\n");
  cdr_append_line("b\r\n");
  cdr_append_line("c");
  EXPECT_EQ(cdr_file(kPinnedCdrFile), "a\nb\r\nc\r\n");
}

TEST_F(CdrTestEnv, LongLineIsCutAt1023Characters) {
  const std::string text(1500, 'x');
  const common::AppendResult result = cdr_append_line("%s", text.c_str());
  EXPECT_EQ(result.error, 0);
  // 1023 characters plus CR LF make 1025 bytes; the cut is not reported as an error.
  EXPECT_EQ(result.end - result.start, 1025);
  EXPECT_EQ(cdr_file(kPinnedCdrFile), std::string(1023, 'x') + "\r\n");
}

TEST_F(CdrTestEnv, TwoTestEntriesWriteFourLines) {
  EXPECT_EQ(cdr_write_test_entry(), 1);
  EXPECT_EQ(cdr_write_test_entry(), 1);
  // One entry is two lines, the CDR directory and 123456, so two calls append four.
  const std::string entry = std::string(common::app_paths().cdr_dir) + "\r\n123456\r\n";
  EXPECT_EQ(cdr_file(kPinnedCdrFile), entry + entry);
}

}  // namespace
}  // namespace tenvarix::cdr::test

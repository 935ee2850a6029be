// A second real client: ntpdig (ntpsec's ntpdate), which asks once in
// version 4 and prints what it measured without touching the clock. It
// knows only port 123, which this test binds on the loopback of the private
// namespace it runs in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <string>

#include "common/test_support.h"
#include "sntp/sntp_test_env.h"

namespace tenvarix::sntp::test {
namespace {

constexpr const char* kNtpdig = "/usr/bin/ntpdig";
constexpr double kMaxLoopbackOffsetS = 0.010;

// A field of ntpdig's JSON line, as text; empty when absent.
std::string json_field(const std::string& json, const char* name) {
  std::smatch m;
  const std::regex pattern(std::string("\"") + name + "\":\"?([^,\"}]*)");
  return std::regex_search(json, m, pattern) ? m[1].str() : "";
}

TEST(SntpNtpdig, AnsweredOnlyWithTheStandardAnswerAndThenWithinTenMilliseconds) {
  if (access(kNtpdig, X_OK) != 0) GTEST_SKIP() << "ntpdig not installed";
  const struct {
    const char* settings;
    bool answered;
    const char* stratum;
  } cases[] = {
      {"", false, ""},  // as before: version 4 gets no answer
      {"Standard=1\r\n", true, "2"},
      {"Standard=1\r\nStratum=1\r\n", true, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    common::views_reset_for_test();
    SntpServerRunner server(std::string("Active=1\r\nIP=127.0.0.1\r\nPort=123\r\n") + c.settings);
    ASSERT_TRUE(server.wait_started());
    const std::string json =
        common::testing::run_command(std::string("timeout 10 ") + kNtpdig + " -j -t 2 127.0.0.1 2>&1");
    server.stop();
    SCOPED_TRACE(json);
    if (!c.answered) {
      EXPECT_EQ(json_field(json, "offset"), "");
      EXPECT_FALSE(log_has_prefix("SNTP Server: from"));
      continue;
    }
    EXPECT_EQ(json_field(json, "stratum"), c.stratum);
    EXPECT_EQ(json_field(json, "leap"), "no-leap");
    EXPECT_EQ(json_field(json, "adjusted"), "false");
    const std::string offset = json_field(json, "offset");
    ASSERT_FALSE(offset.empty());
    EXPECT_LT(std::fabs(std::stod(offset)), kMaxLoopbackOffsetS);
  }
}

}  // namespace
}  // namespace tenvarix::sntp::test

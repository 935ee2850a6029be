#include "devices/status_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "channels/channel_table.h"
#include "common/app_paths.h"
#include "common/file_appender.h"
#include "common/views.h"
#include "device_test_env.h"

namespace tenvarix::devices::test {
namespace {

struct CountCase {
  const char* state;
  int32_t StatusCounts::*count;
};

const CountCase kCountCases[] = {
    {"idle/1", &StatusCounts::idle},      {"IDLE/1 x", &StatusCounts::idle},
    {"ring idle/1", &StatusCounts::idle},  // idle is looked for first
    {"listen/0", &StatusCounts::listen},  {"LISTEN/1", &StatusCounts::listen},
    {"ring/0", &StatusCounts::ring},      {"RING/0", &StatusCounts::ring},
    {"dial/0", &StatusCounts::dial},      {"DIAL/1", &StatusCounts::dial},
    {"end/1", &StatusCounts::end},        {"pending/0", &StatusCounts::end},
    {"OFF/0", &StatusCounts::off},        {"off/0", &StatusCounts::other},
    {"Ring/0", &StatusCounts::other},     {"idle/0", &StatusCounts::other},
    {"checking", &StatusCounts::other},   {"-1-", &StatusCounts::other},
    {"", &StatusCounts::other},
};

// The summary text is written piece by piece; it must read exactly as the
// format "total:%d,idle:%d,..." gives it, for any numbers.
TEST(FormatStatusSummary, ReadsAsThePrintfFormat) {
  const int32_t values[] = {0, 7, -1, 1024, 99999, INT32_MAX, INT32_MIN};
  for (int32_t a : values) {
    for (int32_t b : values) {
      SCOPED_TRACE(testing::Message() << a << " " << b);
      StatusCounts counts;
      counts.idle = a;
      counts.busy = b;
      counts.dial = a;
      counts.ring = b;
      counts.listen = a;
      counts.end = b;
      counts.off = a;
      counts.other = b;
      char expected[kSummaryTextSize];
      snprintf(expected, sizeof expected, "total:%d,idle:%d,busy:%d,dial:%d,ring:%d,listen:%d,end:%d,OFF:%d,unk:%d", b,
               a, b, a, b, a, b, a, b);
      char text[kSummaryTextSize];
      EXPECT_EQ(format_status_summary(text, b, counts), std::strlen(expected));
      EXPECT_STREQ(text, expected);
    }
  }
}

class StatusSummaryTest : public DeviceFarmTest {
 protected:
  void SetUp() override {
    DeviceFarmTest::SetUp();
    char pattern[] = "/tmp/tenvarix-summary-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    common::app_paths_init((dir_ + "/tenvarix").c_str());
    common::stats_appender().enabled.store(1);
  }
  void TearDown() override {
    // The appender goes off before its directory is removed, so that no later line is written
    // there.
    common::stats_appender().enabled.store(0);
    std::filesystem::remove_all(dir_);
    DeviceFarmTest::TearDown();
  }
  static void set_states(std::initializer_list<const char*> states) {
    channels::set_channel_count(static_cast<int>(states.size()));
    int i = 0;
    for (const char* state : states) channels::set_channel_state(i++, state);
  }
  // Every line of every daily statistics file.
  std::vector<std::string> stats_lines() const {
    std::vector<std::string> lines;
    // directory_iterator throws if the folder is missing, so even a test that expects no lines
    // relies on the cdr folder being there after SetUp().
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/cdr")) {
      if (entry.path().extension() != ".stt") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      std::string text = all.str();
      // Each pass takes the text before the first CR LF and erases it with those two bytes, so
      // whatever is left at the end is an unfinished line.
      for (size_t pos; (pos = text.find("\r\n")) != std::string::npos; text.erase(0, pos + 2)) {
        lines.push_back(text.substr(0, pos));
      }
      EXPECT_EQ(text, "") << "a statistics line without CR LF";
    }
    return lines;
  }
  std::string dir_;
};

// "[yy/mm/dd hh:mm:ss] <summary>."
bool is_statistics_line(const std::string& line, const std::string& summary) {
  const std::string shape = "[00/00/00 00:00:00] ";
  // The line's own first 20 characters are reused, so only the rest is compared here. A line
  // shorter than that cannot be equal, which keeps line[i] below within range.
  if (line != line.substr(0, shape.size()) + summary + ".") return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

// One channel in each state in turn, counted as the summary counts it.
TEST_F(StatusSummaryTest, FirstMatchingWordGroupWins) {
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(c.state);
    set_states({c.state});
    StatusCounts expected;
    expected.*c.count = 1;
    // Busy is every channel that is not idle, including OFF and unrecognised texts.
    expected.busy = c.count == &StatusCounts::idle ? 0 : 1;
    EXPECT_EQ(count_channel_states(), expected);
  }
}

constexpr char kSixChannelSummary[] = "total:6,idle:1,busy:5,dial:0,ring:1,listen:0,end:0,OFF:1,unk:3";

TEST_F(StatusSummaryTest, SixChannelExample) {
  set_states({"idle/1", "idle/0", "ring/0", "checking", "-1-", "OFF/0"});
  StatusCounts expected;
  expected.idle = 1;
  expected.ring = 1;
  expected.off = 1;
  // idle/0, checking and -1- match no word group; busy is 6 - 1 = 5.
  expected.other = 3;
  expected.busy = 5;
  const StatusCounts counts = count_channel_states();
  EXPECT_EQ(counts, expected);
  char text[kSummaryTextSize];
  format_status_summary(text, 6, counts);
  EXPECT_STREQ(text, kSixChannelSummary);

  update_status_summary();
  EXPECT_EQ(common::status_bar_snapshot().parts[2], kSixChannelSummary);
  const std::vector<std::string> lines = stats_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(is_statistics_line(lines[0], kSixChannelSummary)) << lines[0];
}

TEST_F(StatusSummaryTest, OneStatisticsLinePerChange) {
  set_states({"ring/0", "idle/1"});
  update_status_summary();
  update_status_summary();
  channels::set_channel_state(0, "dial/0");
  update_status_summary();
  channels::set_channel_state(0, "dial/0");  // the same report again
  update_status_summary();
  const std::vector<std::string> lines = stats_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("total:2,idle:1,busy:1,dial:0,ring:1,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("total:2,idle:1,busy:1,dial:1,ring:0,"), std::string::npos) << lines[1];
  EXPECT_EQ(common::status_bar_snapshot().parts[2], "total:2,idle:1,busy:1,dial:1,ring:0,listen:0,end:0,OFF:0,unk:0");
}

TEST_F(StatusSummaryTest, ChannelCountChangeIsRecountedWithoutAStateChange) {
  set_states({"idle/1", "idle/1"});
  update_status_summary();
  channels::set_channel_count(3);
  update_status_summary();
  EXPECT_EQ(common::status_bar_snapshot().parts[2], "total:3,idle:2,busy:1,dial:0,ring:0,listen:0,end:0,OFF:0,unk:1");
  EXPECT_EQ(stats_lines().size(), 2u);
}

// The SIP server and the poller recount while reports change states: the
// last recount after the last change shows the last counts.
TEST_F(StatusSummaryTest, ConcurrentRecountsEndOnTheLastCounts) {
  set_states({"idle/1", "ring/0", "dial/0", "end/1"});
  constexpr int kRounds = 2000;
  std::thread reports([] {
    for (int n = 0; n < kRounds; ++n) channels::set_channel_state(n % 4, n % 2 ? "ring/0" : "idle/1");
  });
  std::thread poller([] {
    for (int n = 0; n < kRounds; ++n) update_status_summary();
  });
  for (int n = 0; n < kRounds; ++n) update_status_summary();
  reports.join();
  poller.join();
  update_status_summary();
  // Round n sets channel n % 4; the last four rounds leave 0, 2 idle and 1, 3 ringing.
  EXPECT_EQ(common::status_bar_snapshot().parts[2], "total:4,idle:2,busy:2,dial:0,ring:2,listen:0,end:0,OFF:0,unk:0");
  const std::vector<std::string> lines = stats_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("total:4,idle:2,busy:2,dial:0,ring:2,"), std::string::npos);
}

TEST_F(StatusSummaryTest, NoChannelsTouchesNothing) {
  channels::set_channel_count(0);
  // The version shows whether the status bar was written at all, which comparing its text could
  // miss.
  const uint64_t before = common::status_bar_snapshot().version;
  update_status_summary();
  EXPECT_EQ(common::status_bar_snapshot().version, before);
  EXPECT_TRUE(stats_lines().empty());
}

TEST_F(StatusSummaryTest, FirstCallShowsEvenUnchangedStartStates) {
  channels::set_channel_count(3);  // no state text yet: three "unk"
  update_status_summary();
  EXPECT_EQ(common::status_bar_snapshot().parts[2], "total:3,idle:0,busy:3,dial:0,ring:0,listen:0,end:0,OFF:0,unk:3");
  EXPECT_EQ(stats_lines().size(), 1u);
}

}  // namespace
}  // namespace tenvarix::devices::test

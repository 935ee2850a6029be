// Two features on the same call event, end to end: sipp as the PBX, the
// simulated farm with answering, failing and silent channels, the built
// program between them. Each case turns on the features of one pair and
// checks each one's own outcome as if it ran alone: the limit's line and the
// call's length, the answered minutes in sim-usage.ini, the runs of failures
// and the quarantines in quarantine.ini, the moves.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_sipp_features/composition_support.h"

namespace tenvarix::composition {
namespace {

using e2e::read_text_file;

struct PairCase {
  const char* name;
  std::string ini;                // the features' sections
  std::vector<std::string> farm;  // --answer rules
  bool pbx_waits_for_bye;         // the PBX holds the call up to 6 s, else short calls
  int calls;
  int successful;                    // as sipp counts them
  std::vector<std::string> log_has;  // Log lines (substrings), each at least once
  std::vector<std::string> log_lacks;
  double max_seconds;          // the sipp run's length at most (0: not checked)
  ChannelNumbers day_minutes;  // sim-usage.ini [DayMinutes]
  ChannelNumbers failures;     // quarantine.ini [FailuresInRow], runs above 0 only
  ChannelNumbers quarantined;  // quarantine.ini [Quarantine], the channels only (value 1)
};

// SIM care with a call-length limit, for the calls the PBX holds; without
// one, for the short calls. DefaultDayMinutes only makes the minutes kept.
const std::string kLimitAndCare = "[SimLimit]\nMaxCallSeconds=2\nDefaultDayMinutes=100\n[Quality]\nFailLimit=5\n";
const std::string kCare = "[SimLimit]\nDefaultDayMinutes=100\n[Quality]\nFailLimit=2\n";

const PairCase kCases[] = {
    // Failover and the call-length limit / SIM care on the 200 OK relayed:
    // the same call, whether failover watches it or not.
    {"LimitAndMinutesWithoutFailover",
     kLimitAndCare,
     {},
     true,
     1,
     1,
     {" CH-1 call ended at 2 s (limit)"},
     {},
     4.5,
     {{1, 1}, {2, 0}, {3, 0}, {4, 0}},
     {},
     {}},
    {"LimitAndMinutesWithFailover",
     kLimitAndCare + "[Failover]\nActive=1\n",
     {},
     true,
     1,
     1,
     {" CH-1 call ended at 2 s (limit)"},
     {},
     4.5,
     {{1, 1}, {2, 0}, {3, 0}, {4, 0}},
     {},
     {}},
    // The call failover moved: the limit and the minutes on the channel that
    // answered, the failure on the one that failed.
    {"AMovedCallIsLimitedAndCountedWhereItWasAnswered",
     kLimitAndCare + "[Failover]\nActive=1\n",
     {"--answer", "1:100:503"},
     true,
     1,
     1,
     {" -> CH-2, after CH-1 answered 503", " CH-2 call ended at 2 s (limit)"},
     {},
     4.5,
     {{1, 0}, {2, 1}, {3, 0}, {4, 0}},
     {{1, 1}},
     {}},
    {"AMovedCallWithItsContactReplaced",
     kLimitAndCare + "[Failover]\nActive=1\n[Replace]\nContact=1\n",
     {"--answer", "1:100:503"},
     true,
     1,
     1,
     {" -> CH-2, after CH-1 answered 503", " CH-2 call ended at 2 s (limit)"},
     {},
     4.5,
     {{1, 0}, {2, 1}},
     {{1, 1}},
     {}},
    {"ASilentChannelMovedAfterNoAnswerMs",
     kLimitAndCare + "[Failover]\nActive=1\nNoAnswerMs=500\n",
     {"--answer", "1:100:0"},
     true,
     1,
     1,
     {" -> CH-2, after CH-1 answered 0", " CH-2 call ended at 2 s (limit)"},
     {},
     5.0,
     {{1, 0}, {2, 1}},
     {{1, 1}},
     {}},
    // Failover and the quarantine on the failures: the failing channel is
    // quarantined, no channel that answered is, and every call is carried.
    {"AFailingChannelIsQuarantinedWhileFailoverCarriesEveryCall",
     kCare + "[Failover]\nActive=1\n",
     {"--answer", "1:100:503"},
     false,
     4,
     4,
     {" CH-1 quarantined (2 failures)"},
     {" CH-2 quarantined", " CH-3 quarantined", " CH-4 quarantined"},
     0,
     {{1, 0}, {2, 2}, {3, 1}, {4, 1}},
     {{1, 2}},
     {{1, 1}}},
    {"WithoutFailoverTheFailuresReachThePbx",
     kCare,
     {"--answer", "1:100:503"},
     false,
     8,
     6,
     {" CH-1 quarantined (2 failures)"},
     {" CH-2 quarantined", " CH-3 quarantined", " CH-4 quarantined"},
     0,
     {{1, 0}, {2, 2}, {3, 2}, {4, 2}},
     {{1, 2}},
     {{1, 1}}},
};

void PrintTo(const PairCase& c, std::ostream* out) { *out << c.name; }

class FeaturePairsE2eTest : public ::testing::TestWithParam<PairCase> {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    const PairCase& c = GetParam();
    ASSERT_TRUE(site_.start(dir_, kChannels, c.ini, c.farm)) << site_.log();
  }

  e2e::TempDir dir_;
  FarmAndProgram site_;
  static constexpr int kChannels = 4;
};

TEST_P(FeaturePairsE2eTest, EachFeatureKeepsItsOwnOutcome) {
  const PairCase& c = GetParam();
  const auto started = std::chrono::steady_clock::now();
  const SippOutcome sipp = c.pbx_waits_for_bye ? site_.call_held_until_bye(dir_, 6) : site_.short_calls(dir_, c.calls);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(sipp.successful, c.successful) << sipp.output << site_.log();
  if (c.max_seconds > 0) {
    EXPECT_LE(seconds, c.max_seconds) << site_.log();
  }
  ASSERT_TRUE(site_.wait_calls_ended(10000)) << site_.farm_stats();

  ASSERT_EQ(site_.stop(), 0);
  const std::string log = site_.log();
  for (const std::string& line : c.log_has) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  for (const std::string& line : c.log_lacks) EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
  const std::string usage = read_text_file(dir_.file("sim-usage.ini"));
  const ChannelNumbers minutes = ini_section_numbers(usage, "DayMinutes");
  for (const auto& [channel, expected] : c.day_minutes) {
    EXPECT_EQ(minutes.count(channel) ? minutes.at(channel) : -1, expected) << "CH-" << channel << "\n" << usage;
  }
  const std::string quarantine = read_text_file(dir_.file("quarantine.ini"));
  EXPECT_EQ(ini_section_numbers(quarantine, "FailuresInRow"), c.failures) << quarantine;
  ChannelNumbers quarantined;
  for (const auto& entry : ini_section_numbers(quarantine, "Quarantine")) quarantined[entry.first] = 1;
  EXPECT_EQ(quarantined, c.quarantined) << quarantine;
}

INSTANTIATE_TEST_SUITE_P(Pairs, FeaturePairsE2eTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tenvarix::composition

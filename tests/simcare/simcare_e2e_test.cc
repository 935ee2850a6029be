// SIM care seen from outside: the built program between sipp as the PBX and
// the simulated gateway farm, with its clocks moved by the test's preload
// library (a day, half an hour) while it runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "soak/farm_site.h"

namespace tenvarix::soak {
namespace {

// Both channels sit on one simulated device, on the ports wait_idle names.
constexpr int kChannels = 2;  // one device
constexpr int kWaitMs = 15000;
constexpr int64_t kDayS = 24 * 3600;

class SimCareE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and keeps the test body from running, so a tree without the
    // program reports a skip and not a failure.
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    shift_file_ = dir_.file("clock-shift");
    // The shift file exists before any launch, since wrapper() hands its path to the program.
    set_clock(0);
  }

  // Moves the program's clocks to `seconds` after the real time.
  void set_clock(int64_t seconds) {
    // The path is fixed in the program's environment at launch; rewriting the contents is what
    // moves the clock of a process already running.
    e2e::write_text_file(shift_file_, std::to_string(seconds));
    shift_s_ = seconds;
  }

  // The shift that puts the program's local time (UTC) at 12:00 of the given
  // day of the current month, whatever the real time.
  static int64_t shift_to_noon_of_day(int day) {
    const time_t now = ::time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    // Starting from today's date keeps the current month and year. The result is negative once
    // that noon has passed: at noon on the 20th, day 15 gives -432000. Noon also leaves twelve
    // hours on either side, so a slow run doesn't slip into another day.
    tm target = utc;
    target.tm_mday = day;
    target.tm_hour = 12;
    target.tm_min = 0;
    target.tm_sec = 0;
    // timegm reads the fields as UTC, matching the TZ=UTC the program is given, whatever zone the
    // test host uses.
    return static_cast<int64_t>(timegm(&target)) - now;
  }

  std::vector<std::string> wrapper() const {
    // AddressSanitizer aborts at startup when another library is loaded ahead of its runtime,
    // which is what LD_PRELOAD does here; this option turns that check off. Options already in the
    // environment are kept behind it.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* old = getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
    // Going through env confines the zone, the preload and the shift to the launched program; the
    // test itself keeps the real clock.
    return {"/usr/bin/env", "TZ=UTC", "LD_PRELOAD=" CLOCK_SHIFT_LIBRARY, "TENVARIX_TEST_CLOCK_SHIFT_FILE=" + shift_file_,
            asan};
  }

  void start(const std::string& settings, const std::vector<std::string>& farm_args) {
    ASSERT_TRUE(site_.prepare(dir_, {1, kChannels, "[LogFile]\nevent=1\n" + settings}));
    launch();
    std::vector<std::string> args = {"--ring-ms", "20", "--answer-ms", "40", "--max-seconds", "150"};
    args.insert(args.end(), farm_args.begin(), farm_args.end());
    ASSERT_TRUE(site_.start_farm(dir_, args));
    wait_idle();
  }

  void launch() {
    // A new output file for each launch means that output() and routed() cover the current run
    // alone, which the restart test relies on when it expects no routed calls.
    ASSERT_TRUE(site_.launch(dir_, "stdout" + std::to_string(++runs_) + ".txt", wrapper()))
        << site_.program().output();
  }

  void wait_idle() {
    ASSERT_TRUE(services_e2e::wait_channels_idle(
        dir_.path(), {{"127.0.1.1", 5060, "", 0}, {"127.0.1.1", 5062, "", 0}}, kWaitMs));
  }

  // sipp places `calls` short calls one after the other.
  SippResult calls(int count) {
    SippRun run;
    run.rate = 1;
    // One call at a time keeps the order of channels predictable, and 200 ms of talk rounds up to
    // one minute, so answered calls and used minutes are equal in number.
    run.calls = count;
    run.limit = 1;
    run.hold_ms = 200;
    run.timeout_s = 20;
    run.name = "sipp" + std::to_string(++sipp_runs_);
    return run_sipp(dir_, site_.sip_port(), run);
  }

  // The list grows over the whole run, so later expectations repeat the earlier calls.
  std::vector<int> routed() const { return routed_channels(site_.program().output()); }

  // Log lines arrive some time after the event, so this polls for up to kWaitMs, unlike a find on
  // output(), which looks once.
  bool wait_log(const std::string& line) {
    return e2e::wait_for_file_text(site_.program().output_path(), line, kWaitMs);
  }

  // Declared before site_ and so destroyed after it: the directory outlives the site that works in
  // it.
  e2e::TempDir dir_;
  FarmSite site_;
  std::string shift_file_;
  int64_t shift_s_ = 0;
  int runs_ = 0;
  int sipp_runs_ = 0;
};

// Channel 1 may talk 2 minutes a day, channel 2 2 minutes a month from the
// 17th; each short call counts a whole minute.
TEST_F(SimCareE2eTest, LimitsPassChannelsOverSurviveARestartAndRestartWithTheDayAndMonth) {
  // With reset day 17 the 15th lies in the period begun last month. One day on, only the day
  // changes; two days on, the month counters restart as well.
  const int64_t fifteenth = shift_to_noon_of_day(15);
  set_clock(fifteenth);
  start("[SimLimit]\nDayMinutes1=2\nMonthMinutes2=2\nResetDay=17\n", {});
  EXPECT_NE(site_.program().output().find("SIM usage: sim-usage.ini not read, counters from 0"), std::string::npos);

  SippResult r = calls(4);
  EXPECT_EQ(r.successful, 4);
  // Two calls each make 2 minutes per channel, which reaches channel 1's day limit and channel 2's
  // month limit together.
  EXPECT_EQ(routed(), (std::vector<int>{1, 2, 1, 2}));
  r = calls(1);
  EXPECT_EQ(r.successful, 0) << "both channels over their limits";
  EXPECT_EQ(routed().size(), 4u);

  // A restart keeps the counters: sim-usage.ini is written at shutdown.
  ASSERT_EQ(site_.stop_program(), 0);
  const std::string usage = e2e::read_text_file(dir_.file("sim-usage.ini"));
  // Channel 2 shows 2 day minutes as well: usage is counted whether or not that counter has a
  // limit.
  EXPECT_NE(usage.find("[DayMinutes]\r\n1=2\r\n2=2\r\n"), std::string::npos) << usage;
  launch();
  wait_idle();
  // This time the file is found, so the first run's message must be absent.
  EXPECT_EQ(site_.program().output().find("sim-usage.ini not read"), std::string::npos);
  r = calls(1);
  EXPECT_EQ(r.successful, 0) << "still over after the restart";
  EXPECT_TRUE(routed().empty());

  // The 16th: channel 1's day is new; channel 2's month goes on until the 17th.
  set_clock(fifteenth + kDayS);
  wait_idle();
  r = calls(2);
  EXPECT_EQ(r.successful, 2);
  // Both calls go to channel 1 and use up its new day's 2 minutes, as channel 2 still has last
  // month's count.
  EXPECT_EQ(routed(), (std::vector<int>{1, 1}));

  set_clock(fifteenth + 2 * kDayS);
  wait_idle();
  r = calls(2);
  EXPECT_EQ(r.successful, 2);
  // The first two entries are those of the 16th. Both channels are open again, and the turn passes
  // to channel 2 after channel 1.
  EXPECT_EQ(routed(), (std::vector<int>{1, 1, 2, 1}));
}

TEST_F(SimCareE2eTest, ADeviceAnswering503IsQuarantinedAndComesBack) {
  start("[Quality]\nFailLimit=2\nQuarantineMinutes=30\n", {"--fail", "100"});
  (void)calls(4);
  EXPECT_EQ(routed(), (std::vector<int>{1, 2, 1, 2}));
  // The calls alternate, so each channel has failed twice, which is FailLimit.
  EXPECT_TRUE(wait_log(" CH-1 quarantined (2 failures)"));
  EXPECT_TRUE(wait_log(" CH-2 quarantined (2 failures)"));
  (void)calls(1);
  EXPECT_EQ(routed().size(), 4u) << "both channels quarantined";

  // A minute short of the 30, so the quarantine must still hold; the real time spent in the test
  // has to fit into that minute.
  set_clock(29 * 60);
  (void)calls(1);
  EXPECT_EQ(routed().size(), 4u);
  EXPECT_EQ(site_.program().output().find("back from quarantine"), std::string::npos);
  // The quarantine began after the clock was at shift 0, so this lands at least 2 seconds past its
  // end, clear of the boundary.
  set_clock(30 * 60 + 2);
  EXPECT_TRUE(wait_log(" CH-1 back from quarantine"));
  EXPECT_TRUE(wait_log(" CH-2 back from quarantine"));
  wait_idle();
  (void)calls(1);
  EXPECT_EQ(routed().size(), 5u);
}

TEST_F(SimCareE2eTest, WithoutSettingsThereIsNoUsageFileAndNoNewLine) {
  start("", {"--fail", "100"});
  (void)calls(8);
  EXPECT_EQ(routed().size(), 8u) << "failing channels keep taking calls";
  // A change of day is provoked too, since that is when usage counters would restart.
  set_clock(kDayS);
  wait_idle();
  // The program has to be stopped before looking for the file, because it is written at shutdown.
  ASSERT_EQ(site_.stop_program(), 0);
  const std::string log = site_.program().output();
  EXPECT_EQ(log.find("SIM usage"), std::string::npos);
  EXPECT_EQ(log.find("quarantine"), std::string::npos);
  EXPECT_FALSE(std::ifstream(dir_.file("sim-usage.ini")).good());
}

}  // namespace
}  // namespace tenvarix::soak

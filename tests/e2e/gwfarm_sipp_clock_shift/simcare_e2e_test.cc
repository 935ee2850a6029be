// SIM care seen from outside: the built program between sipp as the PBX and
// the simulated gateway farm, with its clocks moved by the test's preload
// library (a day, half an hour) while it runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/gwfarm_sipp_soak/farm_site.h"

namespace tenvarix::soak {
namespace {

constexpr int kChannels = 2;  // one device
constexpr int kWaitMs = 15000;
constexpr int64_t kDayS = 24 * 3600;

// The fixture ties one site, one temporary directory and one shift file together for a test. The
// program gets the shift file's path at launch and the tests rewrite the file while it runs, so
// time moves without a restart. The shift is added to real time, which goes on running underneath.
class SimCareE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    shift_file_ = dir_.file("clock-shift");
    // A zero shift is written before any launch, so the file named in wrapper() exists from the
    // program's first start.
    set_clock(0);
  }

  // Moves the program's clocks to `seconds` after the real time.
  void set_clock(int64_t seconds) {
    e2e::write_text_file(shift_file_, std::to_string(seconds));
    shift_s_ = seconds;
  }

  // The shift that puts the program's local time (UTC) at 12:00 of the given
  // day of the current month, whatever the real time.
  static int64_t shift_to_noon_of_day(int day) {
    // The result is negative once the wanted noon has passed: on the 20th at 15:00, day 15 gives
    // -(5 days + 3 hours) = -442800. Noon leaves twelve hours before the date changes under a
    // running test.
    const time_t now = ::time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    tm target = utc;
    target.tm_mday = day;
    target.tm_hour = 12;
    target.tm_min = 0;
    target.tm_sec = 0;
    // timegm reads the fields as UTC, matching gmtime_r above and the TZ=UTC the program runs
    // with; mktime would bring in the zone of the test machine.
    return static_cast<int64_t>(timegm(&target)) - now;
  }

  std::vector<std::string> wrapper() const {
    // AddressSanitizer by default refuses to start when another preloaded library comes before its
    // runtime, as the clock library does here. Options already in the environment are kept, joined
    // with a colon.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* old = getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
    return {"/usr/bin/env", "TZ=UTC", "LD_PRELOAD=" CLOCK_SHIFT_LIBRARY,
            "TENVARIX_TEST_CLOCK_SHIFT_FILE=" + shift_file_, asan};
  }

  void start(const std::string& settings, const std::vector<std::string>& farm_args, uint16_t console_port = 0) {
    // The settings land after the [LogFile] keys, so they must open with a section header of their
    // own or their keys would belong to [LogFile].
    SiteShape shape{1, kChannels, "[LogFile]\nevent=1\n" + settings};
    shape.console_port = console_port;
    ASSERT_TRUE(site_.prepare(dir_, shape));
    launch();
    std::vector<std::string> args = {"--ring-ms", "20", "--answer-ms", "40", "--max-seconds", "150"};
    args.insert(args.end(), farm_args.begin(), farm_args.end());
    ASSERT_TRUE(site_.start_farm(dir_, args));
    wait_idle();
  }

  void launch() {
    // Each launch writes to a new output file, stdout1.txt, then stdout2.txt. After a restart,
    // output() and routed() therefore start empty and tell only of the new run.
    ASSERT_TRUE(site_.launch(dir_, "stdout" + std::to_string(++runs_) + ".txt", wrapper())) << site_.program().output();
  }

  void wait_idle() {
    ASSERT_TRUE(services_e2e::wait_channels_idle(dir_.path(), {{"127.0.1.1", 5060, "", 0}, {"127.0.1.1", 5062, "", 0}},
                                                 kWaitMs));
  }

  // sipp places `calls` short calls one after the other.
  SippResult calls(int count) {
    SippRun run;
    run.rate = 1;
    run.calls = count;
    // With one call open at a time, the order of the routed channels is predictable and can be
    // compared as a list.
    run.limit = 1;
    run.hold_ms = 200;
    run.timeout_s = 20;
    run.name = "sipp" + std::to_string(++sipp_runs_);
    return run_sipp(dir_, site_.sip_port(), run);
  }

  // The list covers the whole run since the last launch, not just the latest sipp run, so
  // expectations grow from one step to the next.
  std::vector<int> routed() const { return routed_channels(site_.program().output()); }

  bool wait_log(const std::string& line) {
    return e2e::wait_for_file_text(site_.program().output_path(), line, kWaitMs);
  }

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
  // Days 15 to 17 exist in every month, so the steps below stay within one month whenever the test
  // runs.
  const int64_t fifteenth = shift_to_noon_of_day(15);
  set_clock(fifteenth);
  start("[SimLimit]\nDayMinutes1=2\nMonthMinutes2=2\nResetDay=17\n", {});
  EXPECT_NE(site_.program().output().find("SIM usage: sim-usage.ini not read, counters from 0"), std::string::npos);

  SippResult r = calls(4);
  EXPECT_EQ(r.successful, 4);
  // The calls alternate, so both channels end at 2 counted minutes, which is exactly their limit;
  // the next call finds no channel.
  EXPECT_EQ(routed(), (std::vector<int>{1, 2, 1, 2}));
  r = calls(1);
  EXPECT_EQ(r.successful, 0) << "both channels over their limits";
  EXPECT_EQ(routed().size(), 4u);

  // A restart keeps the counters: sim-usage.ini is written at shutdown.
  ASSERT_EQ(site_.stop_program(), 0);
  const std::string usage = e2e::read_text_file(dir_.file("sim-usage.ini"));
  EXPECT_NE(usage.find("[DayMinutes]\r\n1=2\r\n2=2\r\n"), std::string::npos) << usage;
  launch();
  wait_idle();
  // The same message was expected at the first launch; its absence here shows that the file
  // written at shutdown was read.
  EXPECT_EQ(site_.program().output().find("sim-usage.ini not read"), std::string::npos);
  r = calls(1);
  EXPECT_EQ(r.successful, 0) << "still over after the restart";
  EXPECT_TRUE(routed().empty());

  // The 16th: channel 1's day is new; channel 2's month goes on until the 17th.
  set_clock(fifteenth + kDayS);
  wait_idle();
  r = calls(2);
  EXPECT_EQ(r.successful, 2);
  // Channel 1 goes from 0 to 2 minutes of the new day while channel 2 stays at 2 of 2 for the
  // month, so both calls take channel 1.
  EXPECT_EQ(routed(), (std::vector<int>{1, 1}));

  set_clock(fifteenth + 2 * kDayS);
  wait_idle();
  r = calls(2);
  EXPECT_EQ(r.successful, 2);
  // The first two entries are from the 16th. On the 17th both counters are new, so the two further
  // calls are shared between channels 2 and 1.
  EXPECT_EQ(routed(), (std::vector<int>{1, 1, 2, 1}));
}

TEST_F(SimCareE2eTest, ADeviceAnswering503IsQuarantinedAndComesBack) {
  start("[Quality]\nFailLimit=2\nQuarantineMinutes=30\n", {"--fail", "100"});
  (void)calls(4);
  // Every call fails, and alternation gives each channel two failures in four calls, which meets
  // FailLimit=2.
  EXPECT_EQ(routed(), (std::vector<int>{1, 2, 1, 2}));
  EXPECT_TRUE(wait_log(" CH-1 quarantined (2 failures)"));
  EXPECT_TRUE(wait_log(" CH-2 quarantined (2 failures)"));
  (void)calls(1);
  EXPECT_EQ(routed().size(), 4u) << "both channels quarantined";

  // The shift of 1740 s is short of the 1800 s quarantine by a minute, and the real time spent
  // since the quarantine began must fit into that minute.
  set_clock(29 * 60);
  (void)calls(1);
  EXPECT_EQ(routed().size(), 4u);
  EXPECT_EQ(site_.program().output().find("back from quarantine"), std::string::npos);
  // 1802 s on top of the real time already elapsed is past the end of both quarantines.
  set_clock(30 * 60 + 2);
  EXPECT_TRUE(wait_log(" CH-1 back from quarantine"));
  EXPECT_TRUE(wait_log(" CH-2 back from quarantine"));
  wait_idle();
  (void)calls(1);
  EXPECT_EQ(routed().size(), 5u);
}

// The console on loopback: reads need nothing more, commands the run's
// anti-forgery value from the page.
class ConsoleClient {
 public:
  explicit ConsoleClient(uint16_t port) : client_("127.0.0.1", port) { client_.set_read_timeout(5, 0); }
  // An unreachable console and any status other than 200 both give an empty string, so callers
  // have to check for content they expect.
  std::string get(const std::string& path) {
    auto result = client_.Get(path);
    return result && result->status == 200 ? result->body : std::string();
  }
  // The anti-forgery value is fetched from the page on the first post and reused for the life of
  // the client. A result of -1 means no value was found or no HTTP answer came, which no real
  // status can be mistaken for.
  int post(const std::string& path, const std::string& body) {
    if (anti_forgery_.empty()) {
      const std::string page = get("/");
      const std::string key = "\"antiForgery\":\"";
      const size_t at = page.find(key);
      if (at == std::string::npos) return -1;
      // Takes the text between the key and the next quote: from "antiForgery":"ab12" it keeps
      // ab12.
      anti_forgery_ = page.substr(at + key.size(), page.find('"', at + key.size()) - at - key.size());
    }
    auto result = client_.Post(path, {{"X-Tenvarix-Anti-Forgery", anti_forgery_}}, body, "application/json");
    return result ? result->status : -1;
  }
  int post_without_anti_forgery(const std::string& path, const std::string& body) {
    auto result = client_.Post(path, body, "application/json");
    return result ? result->status : -1;
  }

 private:
  httplib::Client client_;
  std::string anti_forgery_;
};

TEST_F(SimCareE2eTest, TheConsoleShowsWhyAChannelIsPassedOverAndEndsItsQuarantine) {
  const uint16_t console_port = e2e::free_tcp_port();
  start("[Quality]\nFailLimit=2\n[SimLimit]\nDayCalls2=1\n[ChannelGroup]\n1=opA\n", {"--fail", "100"}, console_port);
  ConsoleClient console(console_port);
  (void)calls(3);  // CH-1, CH-2, CH-1: channel 1 quarantined, channel 2 at its one call a day
  ASSERT_TRUE(wait_log(" CH-1 quarantined (2 failures)"));

  // With exceptions off, a bad or empty body parses to a discarded value, which fails the
  // is_object check below instead of throwing.
  const nlohmann::json care = nlohmann::json::parse(console.get("/api/channels/care"), nullptr, false);
  ASSERT_TRUE(care.is_object()) << console.get("/api/channels/care");
  EXPECT_TRUE(care["configured"].get<bool>());
  ASSERT_EQ(care["channels"].size(), 2u);
  const nlohmann::json& ch1 = care["channels"][0];
  const nlohmann::json& ch2 = care["channels"][1];
  EXPECT_EQ(ch1["device"], "127.0.1.1");
  EXPECT_EQ(ch1["group"], "opA");
  EXPECT_EQ(ch2["group"], "");
  EXPECT_EQ(ch1["passed_over"], nlohmann::json::array({"quarantine"}));
  EXPECT_EQ(ch2["passed_over"], nlohmann::json::array({"limit"}));
  EXPECT_EQ(ch1["quality"]["since_start"]["attempts"], 2);
  EXPECT_EQ(ch1["quality"]["since_start"]["answered"], 0);
  EXPECT_EQ(ch1["quality"]["last_hour"]["attempts"], 2);
  EXPECT_EQ(ch2["usage"]["day_calls"], 1);
  EXPECT_EQ(ch2["limits"]["day_calls"], 1);
  // QuarantineMinutes is not set in this test, so this also holds the default to more than 29
  // minutes.
  EXPECT_GT(ch1["quarantine_left_s"].get<int>(), 29 * 60);

  // /metrics through the Prometheus client's own parser.
  e2e::write_text_file(dir_.file("metrics.txt"), console.get("/metrics"));
  e2e::Process parser;
  ASSERT_TRUE(parser.start({"/usr/bin/python3", PARSE_METRICS_SCRIPT, dir_.file("metrics.txt")}, dir_.path(),
                           dir_.file("parsed.txt")));
  int code = -1;
  ASSERT_TRUE(parser.wait_exit(10000, &code));
  const std::string parsed = parser.output();
  ASSERT_EQ(code, 0) << parsed;
  for (const char* sample : {
           "tenvarix_channel_quarantined{channel=1,device=127.0.1.1,group=opA} 1.0",
           "tenvarix_channel_quarantined{channel=2,device=127.0.1.1,group=} 0.0",
           "tenvarix_channel_calls_total{channel=1,device=127.0.1.1,group=opA,result=unanswered} 2.0",
           "tenvarix_channel_day_calls{channel=2,device=127.0.1.1,group=} 1.0",
           "tenvarix_channel_day_calls_limit{channel=2,device=127.0.1.1,group=} 1.0",
           "tenvarix_channel_usage_seconds{channel=1,device=127.0.1.1,group=opA,period=day} 0.0",
           "tenvarix_invites_routed_total{} 3.0",
       }) {
    // The added newline makes the value match to its end; without it, a sample ending in 1.0 would
    // also be found in 1.05.
    EXPECT_NE(parsed.find(std::string(sample) + "\n"), std::string::npos) << sample << "\n" << parsed;
  }

  // The refused post comes while channel 1 is still quarantined, so the log check after it can
  // show that nothing was released.
  EXPECT_EQ(console.post_without_anti_forgery("/api/channels/end-quarantine", R"({"channel":1})"), 403);
  EXPECT_EQ(site_.program().output().find("back from quarantine"), std::string::npos);
  EXPECT_EQ(console.post("/api/channels/end-quarantine", R"({"channel":"1"})"), 400);
  // Channel 2 is passed over for its limit, not for quarantine, so there is nothing to end and the
  // answer is a conflict.
  EXPECT_EQ(console.post("/api/channels/end-quarantine", R"({"channel":2})"), 409);
  EXPECT_EQ(console.post("/api/channels/end-quarantine", R"({"channel":1})"), 204);
  EXPECT_TRUE(wait_log(" CH-1 back from quarantine"));
  (void)calls(1);
  // Channel 2 has used its one call of the day, so the released channel 1 takes the fourth call.
  EXPECT_EQ(routed(), (std::vector<int>{1, 2, 1, 1}));
}

TEST_F(SimCareE2eTest, WithoutSettingsThereIsNoUsageFileAndNoNewLine) {
  start("", {"--fail", "100"});
  (void)calls(8);
  // Eight calls give each of the two channels about four failures, well over the limit of 2 used
  // in the quarantine tests.
  EXPECT_EQ(routed().size(), 8u) << "failing channels keep taking calls";
  // The program passes a change of day before it stops, so neither that nor the shutdown may
  // create a usage file.
  set_clock(kDayS);
  wait_idle();
  ASSERT_EQ(site_.stop_program(), 0);
  const std::string log = site_.program().output();
  EXPECT_EQ(log.find("SIM usage"), std::string::npos);
  EXPECT_EQ(log.find("quarantine"), std::string::npos);
  EXPECT_FALSE(std::ifstream(dir_.file("sim-usage.ini")).good());
}

TEST_F(SimCareE2eTest, WithoutSettingsMetricsHaveNoChannelSeries) {
  const uint16_t console_port = e2e::free_tcp_port();
  start("", {}, console_port);
  ConsoleClient console(console_port);
  const std::string metrics = console.get("/metrics");
  // This must hold first: get() returns an empty string on failure, and the absence check below
  // would pass on that too.
  EXPECT_NE(metrics.find("tenvarix_invites_routed_total"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("tenvarix_channel_"), std::string::npos) << metrics;
  const nlohmann::json care = nlohmann::json::parse(console.get("/api/channels/care"), nullptr, false);
  ASSERT_TRUE(care.is_object());
  EXPECT_FALSE(care["configured"].get<bool>());
  EXPECT_EQ(care["channels"][0]["passed_over"], nlohmann::json::array());
}

}  // namespace
}  // namespace tenvarix::soak

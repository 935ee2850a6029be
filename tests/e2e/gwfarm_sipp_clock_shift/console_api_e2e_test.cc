// The console's JSON on the running program between sipp as the PBX and the
// simulated farm: charts that are the /metrics counters, a live call, the
// history finding the calls after they ended, the problems naming a
// quarantined channel and a silent device, and /metrics that promtool takes.
// The program's clocks are moved by the test's preload library, so a minute
// passes without waiting for it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/gwfarm_sipp_soak/farm_site.h"

namespace tenvarix::soak {
namespace {

using nlohmann::json;

constexpr int kDevices = 2;
constexpr int kChannelsPerDevice = 2;
constexpr int kChannels = kDevices * kChannelsPerDevice;
constexpr int kWaitMs = 20000;
constexpr char kCalled[] = "5551234";

// The value of a sample line "name value" of /metrics; -1 when absent.
int64_t metric(const std::string& body, const std::string& series) {
  const size_t at = body.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::stoll(body.substr(at + series.size() + 2));
}

class ConsoleApiE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    shift_file_ = dir_.file("clock-shift");
    shift(0);
  }

  void shift(int64_t seconds) { e2e::write_text_file(shift_file_, std::to_string(seconds)); }

  void start(const std::string& settings, const std::vector<std::string>& farm_args,
             const std::string& console_ini = "") {
    console_port_ = e2e::free_tcp_port();
    SiteShape shape{kDevices, kChannelsPerDevice, settings};
    shape.console_port = console_port_;
    shape.console_ini = console_ini;
    ASSERT_TRUE(site_.prepare(dir_, shape));
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* old = getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
    ASSERT_TRUE(site_.launch(dir_, "stdout.txt",
                             {"/usr/bin/env", "TZ=UTC", "LD_PRELOAD=" CLOCK_SHIFT_LIBRARY,
                              "TENVARIX_TEST_CLOCK_SHIFT_FILE=" + shift_file_, asan}))
        << site_.program().output();
    std::vector<std::string> args = {"--ring-ms", "20", "--answer-ms", "40", "--max-seconds", "150"};
    args.insert(args.end(), farm_args.begin(), farm_args.end());
    ASSERT_TRUE(site_.start_farm(dir_, args));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", console_port_);
    client_->set_read_timeout(5, 0);
    ASSERT_TRUE(wait_json("/api/channels/overview", [](const json& o) { return idle_count(o) == kChannels; }))
        << get("/api/channels/overview");
  }

  std::string get(const std::string& path) {
    auto result = client_->Get(path);
    return result && result->status == 200 ? result->body : std::string();
  }
  json get_json(const std::string& path) { return json::parse(get(path), nullptr, false); }

  template <typename Match>
  bool wait_json(const std::string& path, Match match) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      const json answer = get_json(path);
      if (answer.is_object() && match(answer)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static int idle_count(const json& overview) {
    int idle = 0;
    for (const json& device : overview["devices"]) idle += device["counts"]["idle"].get<int>();
    return idle;
  }

  SippResult calls(int count, int hold_ms) {
    SippRun run;
    run.rate = 5;
    run.calls = count;
    run.limit = 1;
    run.hold_ms = hold_ms;
    run.timeout_s = 30;
    run.service = kCalled;
    run.name = "sipp" + std::to_string(++sipp_runs_);
    return run_sipp(dir_, site_.sip_port(), run);
  }

  e2e::TempDir dir_;
  FarmSite site_;
  std::string shift_file_;
  uint16_t console_port_ = 0;
  std::unique_ptr<httplib::Client> client_;
  int sipp_runs_ = 0;
};

struct ChartCounter {
  const char* member;
  const char* series;
};
constexpr ChartCounter kChartCounters[] = {
    {"routed", "tenvarix_invites_routed_total"},
    {"answered", "tenvarix_calls_answered_total"},
    {"all_busy", "tenvarix_all_busy_total"},
    {"failed", "tenvarix_calls_failed_total"},
};

// The minutes and the minute in progress add up to the /metrics counters of
// the same moment, also after a minute has passed.
void expect_charts_are_metrics(const json& charts, const std::string& metrics) {
  for (const ChartCounter& c : kChartCounters) {
    SCOPED_TRACE(c.member);
    int64_t sum = charts["current"][c.member].get<int64_t>();
    for (const json& minute : charts["minutes"]) sum += minute[c.member].get<int64_t>();
    EXPECT_EQ(charts["since_start"][c.member].get<int64_t>(), metric(metrics, c.series));
    EXPECT_EQ(sum, metric(metrics, c.series));
  }
}

// Channel 1 answers every INVITE 503: with FailLimit=1 its first call puts
// it in quarantine, and the other calls go to channels 2 to 4.
TEST_F(ConsoleApiE2eTest, ChartsHistoryProblemsAndMetricsFromRealTraffic) {
  start("[Quality]\nFailLimit=1\n[SimLimit]\nDayMinutes2=100\n", {"--answer", "1:100:503"}, "CallTrace=8\n");
  const SippResult first = calls(6, 100);
  EXPECT_EQ(first.successful, 5);
  EXPECT_EQ(first.failed, 1);

  ASSERT_TRUE(wait_json("/api/problems", [](const json& p) {
    for (const json& problem : p["problems"]) {
      if (problem["key"] == "channel_quarantined:1") return true;
    }
    return false;
  })) << get("/api/problems");
  const json overview = get_json("/api/channels/overview");
  EXPECT_EQ(overview["devices"][0]["counts"]["quarantined"], 1) << overview;
  EXPECT_EQ(overview["marks"][0], json({{"channel", 1}, {"marks", {"quarantine"}}})) << overview;

  // A call in progress: its channel, called number, state and PBX, answered
  // for a while, and its messages so far as a ladder.
  SippRun held;
  held.calls = 1;
  held.limit = 1;
  held.hold_ms = 4000;
  held.service = kCalled;
  held.name = "sipp-held";
  e2e::Process holder;
  ASSERT_TRUE(start_sipp(dir_, site_.sip_port(), held, holder));
  ASSERT_TRUE(wait_json("/api/calls", [](const json& c) {
    return c["calls"].size() == 1 && !c["calls"][0]["answered_for_s"].is_null();
  })) << get("/api/calls");
  const json live = get_json("/api/calls")["calls"][0];
  EXPECT_GE(live["channel"].get<int>(), 2);
  EXPECT_EQ(live["pbx"].get<std::string>().rfind(std::string(kPbxHost) + ":", 0), 0u) << live;
  EXPECT_NE(live["state"].get<std::string>().find("listen"), std::string::npos) << live;
  EXPECT_EQ(live["called"], kCalled) << live;
  EXPECT_EQ(get_json("/api/calls")["trace_per_call"], 8);
  const int channel = live["channel"].get<int>();
  const json ladder = get_json("/api/calls/" + std::to_string(channel) + "/ladder");
  ASSERT_TRUE(ladder.is_object()) << get("/api/calls/" + std::to_string(channel) + "/ladder");
  EXPECT_EQ(ladder["call_id"], live["call_id"]);
  // sipp's INVITE to the channel, its answers back (100 Trying, 180, 200 as
  // the farm sends them) and sipp's ACK, in the order they passed.
  std::vector<std::string> lines;
  for (const json& m : ladder["messages"]) lines.push_back(m["first_line"].get<std::string>().substr(0, 11));
  ASSERT_GE(lines.size(), 4u) << ladder;
  EXPECT_EQ(lines.front().substr(0, 7), "INVITE ") << ladder;
  EXPECT_EQ(lines.back().substr(0, 4), "ACK ") << ladder;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SIP/2.0 200"), lines.end()) << ladder;
  const json& invite = ladder["messages"][0];
  EXPECT_EQ(invite["from"], live["pbx"]);
  EXPECT_EQ(invite["to"], live["device"]);
  const json whole =
      get_json("/api/calls/" + std::to_string(channel) + "/message/" + std::to_string(invite["seq"].get<uint64_t>()));
  EXPECT_NE(whole["text"].get<std::string>().find("\r\nCall-ID: " + live["call_id"].get<std::string>() + "\r\n"),
            std::string::npos)
      << whole;
  EXPECT_EQ(client_->Get("/api/calls/" + std::to_string(channel) + "/message/999999")->status, 404);
  int code = -1;
  ASSERT_TRUE(holder.wait_exit(30000, &code));
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(wait_json("/api/calls", [](const json& c) { return c["calls"].empty(); })) << get("/api/calls");

  // Every answered call is found by its number once its CDR line is written.
  (void)wait_cdr_settled(site_.farm(), kWaitMs);
  ASSERT_TRUE(wait_json(std::string("/api/history?number=") + kCalled, [](const json& h) {
    int answered = 0;
    for (const json& row : h["rows"]) answered += row["fields"]["tAnswer"].is_null() ? 0 : 1;
    return answered == 6;
  })) << get(std::string("/api/history?number=") + kCalled);
  const json history = get_json(std::string("/api/history?limit=2&called=") + kCalled);
  ASSERT_EQ(history["rows"].size(), 2u) << history;
  EXPECT_FALSE(history["next"].is_null());
  EXPECT_GT(history["rows"][0]["line_at"].get<int64_t>(), history["rows"][1]["line_at"].get<int64_t>())
      << "newest first";
  EXPECT_EQ(history["rows"][0]["fields"]["called"], kCalled);
  EXPECT_EQ(history["rows"][0]["fields"]["dir"], "L2M");
  const size_t rows = get_json(std::string("/api/history?number=") + kCalled)["rows"].size();
  const std::string csv = get(std::string("/api/history.csv?number=") + kCalled);
  EXPECT_EQ(static_cast<size_t>(e2e::count_occurrences(csv, "\r\n")), rows + 1) << csv;
  EXPECT_EQ(e2e::count_occurrences(csv, std::string(",\"") + kCalled + "\","), static_cast<int>(2 * rows)) << csv;
  EXPECT_EQ(client_->Get("/api/history?cursor=../tenvarix.ini:0")->status, 400);

  std::string metrics = get("/metrics");
  expect_charts_are_metrics(get_json("/api/charts"), metrics);
  EXPECT_EQ(metric(metrics, "tenvarix_invites_routed_total"), 7);
  EXPECT_EQ(metric(metrics, "tenvarix_calls_answered_total"), 6);
  EXPECT_EQ(metric(metrics, "tenvarix_calls_failed_total"), 1);

  // A minute later the calls are in closed minutes, the new one is empty.
  shift(61);
  ASSERT_TRUE(wait_json("/api/charts", [](const json& c) { return !c["minutes"].empty(); }));
  const json charts = get_json("/api/charts");
  metrics = get("/metrics");
  expect_charts_are_metrics(charts, metrics);
  EXPECT_EQ(charts["current"]["routed"], 0) << charts;
  EXPECT_EQ(charts["last_hour"]["routed"], 7) << charts;

  const std::string promtool = TENVARIX_SOURCE_DIR "/.cache/prometheus/usr/bin/promtool";
  struct stat st {};
  if (stat(promtool.c_str(), &st) != 0) {
    GTEST_SKIP() << "promtool not unpacked (scripts/setup.sh): " << promtool;
  }
  e2e::write_text_file(dir_.file("metrics.txt"), metrics);
  e2e::Process check;
  ASSERT_TRUE(check.start({"/bin/sh", "-c", promtool + " check metrics < " + dir_.file("metrics.txt")}, dir_.path(),
                          dir_.file("promtool.txt")));
  ASSERT_TRUE(check.wait_exit(20000, &code));
  EXPECT_EQ(code, 0) << check.output() << metrics;
  EXPECT_EQ(check.output(), "") << metrics;
}

TEST_F(ConsoleApiE2eTest, ASilentDeviceIsNamedInTheProblems) {
  start("", {});
  ASSERT_EQ(site_.farm().command("silent 2"), "ok\n");
  // Past the poller's next look at every channel.
  shift(15);
  ASSERT_TRUE(wait_json("/api/problems", [](const json& p) {
    for (const json& problem : p["problems"]) {
      if (problem["key"] == "device_silent:127.0.1.2" && problem["whole"] == true) return true;
    }
    return false;
  })) << get("/api/problems");
  const json problems = get_json("/api/problems");
  EXPECT_EQ(problems["count"], 1) << problems;
  EXPECT_EQ(problems["problems"][0]["text"], "Device 127.0.1.2: all 2 channels silent: polls not answered");
  EXPECT_EQ(get_json("/api/problems?since=" + std::to_string(problems["version"].get<uint64_t>())),
            json({{"version", problems["version"]}}));
}

// With the health poller ([Poller] Mode 1) a device that stops answering is
// taken out whole, and the problems list says so.
TEST_F(ConsoleApiE2eTest, ADeviceTheHealthPollerTakesOutIsNamedDown) {
  start("[Poller]\nMode=1\n", {});
  ASSERT_EQ(site_.farm().command("kill 2"), "ok\n");
  shift(15);
  ASSERT_TRUE(wait_json("/api/problems", [](const json& p) {
    for (const json& problem : p["problems"]) {
      if (problem["key"] == "device_down:127.0.1.2") return true;
    }
    return false;
  })) << get("/api/problems");
  const json down = get_json("/api/problems")["problems"][0];
  EXPECT_EQ(down["channels"], json({3, 4})) << down;
  EXPECT_EQ(down["text"], "Device 127.0.1.2 does not answer: its channels take no calls");
}

}  // namespace
}  // namespace tenvarix::soak

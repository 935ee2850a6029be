// The CDR collection seen from outside: sipp places calls through Tenvarix to
// the simulated farm, whose devices report every step of every call to the
// CDR port; the hourly files must then hold one line per new report (raw) and
// one line per completed call (cdr), and every report must be acknowledged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_sipp_services/service_run.h"

namespace tenvarix::services_e2e {
namespace {

constexpr int kDevices = 2;
constexpr int kChannelsPerDevice = 3;
constexpr int kCalls = 8;  // more calls than channels: some records carry a second call
// A farm call reports LanCallin, LanListen, LanEnd and Ending.
constexpr int kReportsPerCall = 4;
constexpr char kDialled[] = "5551234";

using Pair = std::pair<std::string, int>;  // device id, channel on the device

// One line of the raw file: "[index]: " and the report's body.
struct RawLine {
  int index = -1;
  Pair pair;
  int seq = 0;
  uint32_t tsec = 0;
  std::string state;
};

bool parse_raw_line(const std::string& line, RawLine& out) {
  if (line.empty() || line[0] != '[') return false;
  const size_t close = line.find("]: ");
  if (close == std::string::npos) return false;
  out.index = atoi(line.c_str() + 1);
  const std::string body = line.substr(close + 3);
  out.pair = {field_value(body, "id"), atoi(field_value(body, "ch").c_str())};
  out.seq = atoi(field_value(body, "seq").c_str());
  out.tsec = static_cast<uint32_t>(strtoul(field_value(body, "tsec").c_str(), nullptr, 16));
  out.state = field_value(body, "state");
  return !out.pair.first.empty() && out.seq > 0;
}

// The date-time text of a device time: seconds since 1970, no time zone.
std::string epoch_text(uint32_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm utc{};
  gmtime_r(&t, &utc);
  char text[80];  // six numbers of up to 11 characters and their separators
  snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// The names the hourly files may have, for every local hour in [from, to].
std::set<std::string> hourly_names(time_t from, time_t to, const std::string& extension) {
  std::set<std::string> names;
  // Ten-minute steps cannot jump over an hour, whatever the zone's offset.
  for (time_t t = from;; t = t + 600 < to ? t + 600 : to) {
    tm local{};
    localtime_r(&t, &local);
    char name[80];
    snprintf(name, sizeof name, "%04d_%02d%02d_%02d00%s", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, extension.c_str());
    names.insert(name);
    if (t >= to) break;
  }
  return names;
}

// The number after "name=" in a "gwfarm: ..." summary line; -1 when absent.
long summary_count(const std::string& summary, const std::string& name) {
  const size_t at = summary.find(" " + name + "=");
  return at == std::string::npos ? -1 : atol(summary.c_str() + at + name.size() + 2);
}

class CdrE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    prefix_ = e2e::unique_loopback_prefix();
    for (int d = 1; d <= kDevices; ++d) {
      for (int c = 0; c < kChannelsPerDevice; ++c) {
        const int n = static_cast<int>(site_.channels.size()) + 1;
        site_.channels.push_back({prefix_ + std::to_string(d), static_cast<uint16_t>(5060 + 2 * c),
                                  "1390000" + std::to_string(1000 + n), 0});
      }
    }
    ASSERT_TRUE(tenvarix_.start(dir_, site_)) << tenvarix_.log();
    ASSERT_TRUE(farm_.start(dir_, {"--ring-ms", "20", "--answer-ms", "50", "--max-calls", std::to_string(kCalls)}))
        << farm_.output();
    ASSERT_TRUE(wait_channels_idle(dir_.path(), site_.channels, 8000)) << farm_.output();
  }

  // sipp as the PBX; its exit status is 0 only when every call succeeded.
  int run_sipp() {
    e2e::Process sipp;
    const std::string pbx = prefix_ + "9";
    EXPECT_TRUE(sipp.start({e2e::sipp_binary(),
                            "-sn",
                            "uac",
                            "127.0.0.1:" + std::to_string(tenvarix_.sip_port()),
                            "-i",
                            pbx,
                            "-p",
                            std::to_string(e2e::free_udp_port(pbx.c_str())),
                            "-mp",
                            std::to_string(e2e::free_udp_port()),
                            "-s",
                            kDialled,
                            "-m",
                            std::to_string(kCalls),
                            "-r",
                            "4",
                            "-d",
                            "500",
                            "-timeout",
                            "20s",
                            "-timeout_error",
                            "-nostdin"},
                           dir_.path(), dir_.file("sipp.txt")));
    int code = -1;
    EXPECT_TRUE(sipp.wait_exit(25000, &code)) << "sipp did not end";
    return code;
  }

  std::string prefix_;
  e2e::TempDir dir_;
  SiteIni site_;
  ServiceRun tenvarix_;
  FarmRun farm_;
};

TEST_F(CdrE2eTest, EveryReportIsAcknowledgedKeptRawAndEveryCompletedCallWritesOneCdrLine) {
  const time_t before = time(nullptr);
  ASSERT_EQ(run_sipp(), 0) << e2e::read_text_file(dir_.file("sipp.txt"));
  // The farm ends once its calls have ended and their reports are answered.
  int farm_code = -1;
  ASSERT_TRUE(farm_.process().wait_exit(10000, &farm_code)) << farm_.output();
  EXPECT_EQ(farm_code, 0);
  const time_t after = time(nullptr);

  const std::string output = farm_.output();
  const std::string summary = output.substr(output.rfind("gwfarm: invites="));
  EXPECT_EQ(summary_count(summary, "completed"), kCalls) << summary;
  EXPECT_EQ(summary_count(summary, "cdr_acked"), kCalls * kReportsPerCall) << summary;
  EXPECT_EQ(summary_count(summary, "cdr_sent"), summary_count(summary, "cdr_acked")) << summary;
  EXPECT_EQ(summary_count(summary, "cdr_dropped"), 0) << summary;

  const std::string cdr_dir = dir_.file("cdr");
  std::vector<std::string> raw_lines, cdr_lines, names;
  EXPECT_TRUE(read_lines_of(cdr_dir, ".raw", raw_lines, &names)) << "a raw line without CR LF";
  EXPECT_TRUE(read_lines_of(cdr_dir, ".cdr", cdr_lines, &names)) << "a CDR line without CR LF";
  std::set<std::string> allowed = hourly_names(before, after, ".raw");
  allowed.merge(hourly_names(before, after, ".cdr"));
  for (const std::string& name : names) EXPECT_EQ(allowed.count(name), 1u) << name;

  // Raw: one line per new report, records claimed from the front in the order
  // in which their device/channel pairs first report, each pair's reports in
  // sequence with the farm's call steps.
  ASSERT_EQ(raw_lines.size(), static_cast<size_t>(kCalls * kReportsPerCall));
  const char* const kSteps[kReportsPerCall] = {"LanCallin", "LanListen", "LanEnd", "Ending"};
  std::map<Pair, int> index_of;
  std::map<Pair, std::vector<RawLine>> reports_of;
  for (size_t i = 0; i < raw_lines.size(); ++i) {
    SCOPED_TRACE(raw_lines[i]);
    RawLine raw;
    ASSERT_TRUE(parse_raw_line(raw_lines[i], raw));
    const int fresh = static_cast<int>(index_of.size());
    const auto [at, claimed] = index_of.emplace(raw.pair, fresh);
    EXPECT_EQ(raw.index, at->second) << (claimed ? "a new pair takes the next free record" : "its record");
    std::vector<RawLine>& seen = reports_of[raw.pair];
    EXPECT_EQ(raw.seq, static_cast<int>(seen.size()) + 1) << "a report kept twice, or one lost";
    EXPECT_EQ(raw.state, kSteps[seen.size() % kReportsPerCall]);
    seen.push_back(raw);
  }
  EXPECT_EQ(index_of.size(), static_cast<size_t>(kDevices * kChannelsPerDevice)) << "every channel had a call";

  // CDR: one line per call, in the order of the parts, with the times of
  // the call's own reports relative to its start.
  ASSERT_EQ(cdr_lines.size(), static_cast<size_t>(kCalls));
  const std::vector<std::string> kKeys = {"id",   "ch",     "cimi",    "dir",  "iname", "iurl",
                                          "omob", "tStart", "tAnswer", "tEnd", "state"};
  std::map<Pair, int> calls_written;
  for (const std::string& line : cdr_lines) {
    SCOPED_TRACE(line);
    const std::vector<std::string> fields = split_fields(line);
    ASSERT_EQ(fields.size(), kKeys.size());
    for (size_t k = 0; k < kKeys.size(); ++k) EXPECT_EQ(fields[k].rfind(kKeys[k] + "=", 0), 0u) << kKeys[k];
    const Pair pair = {field_value(line, "id"), atoi(field_value(line, "ch").c_str())};
    ASSERT_EQ(reports_of.count(pair), 1u) << "a CDR line for a pair that never reported";
    const int call = calls_written[pair]++;
    const std::vector<RawLine>& steps = reports_of[pair];
    ASSERT_LE(static_cast<size_t>(call + 1) * kReportsPerCall, steps.size()) << "more lines than calls";
    const RawLine& start = steps[call * kReportsPerCall];
    const RawLine& answer = steps[call * kReportsPerCall + 1];
    const RawLine& end = steps[call * kReportsPerCall + 2];

    const int device = atoi(pair.first.c_str() + 2);  // "gw001"
    char cimi[32];
    snprintf(cimi, sizeof cimi, "46000%010d", device);
    EXPECT_EQ(field_value(line, "cimi"), cimi);
    EXPECT_EQ(field_value(line, "dir"), "L2M");
    EXPECT_EQ(field_value(line, "iname"), "sipp");
    EXPECT_EQ(field_value(line, "iurl").rfind("sip:sipp@" + prefix_ + "9:", 0), 0u);
    EXPECT_EQ(field_value(line, "omob"), kDialled);
    char t_start[96];
    snprintf(t_start, sizeof t_start, "%08x(%s)", start.tsec, epoch_text(start.tsec).c_str());
    EXPECT_EQ(field_value(line, "tStart"), t_start);
    EXPECT_GE(static_cast<time_t>(start.tsec), before);
    EXPECT_LE(static_cast<time_t>(start.tsec), after);
    EXPECT_EQ(field_value(line, "tAnswer"), "+" + std::to_string(static_cast<int32_t>(answer.tsec - start.tsec)));
    EXPECT_EQ(field_value(line, "tEnd"), "+" + std::to_string(static_cast<int32_t>(end.tsec - start.tsec)));
    // Written at "Ending", while the record still holds the state before it.
    EXPECT_EQ(field_value(line, "state"), "LanEnd");
  }
  for (const auto& [pair, steps] : reports_of) {
    EXPECT_EQ(calls_written[pair] * kReportsPerCall, static_cast<int>(steps.size()))
        << pair.first << " ch=" << pair.second << ": a call without its CDR line";
  }
}

}  // namespace
}  // namespace tenvarix::services_e2e

// The long run with every optional feature on: sipp at a steady rate into a
// farm of 128 channels, one of which fails every call and one never
// answers, with failover, NoAnswerMs, groups, the allow-list, SIM limits,
// FailLimit, HEP, the CDR export into PostgreSQL, Contact replaced and a
// reload every minute. Run by hand (scripts/soak.sh --features), never by
// the suite: without TENVARIX_SOAK_FEATURES it is skipped. It prints the
// figures and checks that no call failed, that only the two faulty channels
// were quarantined (no call lost to a false quarantine), and that every CDR
// line reached the table.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_sipp_features/composition_support.h"
#include "e2e/postgres/pg_server.h"

namespace tenvarix::composition {
namespace {

constexpr int kDevices = 16;
constexpr int kChannelsPerDevice = 8;
constexpr int kChannels = kDevices * kChannelsPerDevice;
constexpr int kFailing = 1;  // answers 503 to every call
constexpr int kSilent = 9;   // never answers (device 2's first channel)
constexpr int kMaxSeconds = 3600;
constexpr int kMaxRate = 120;
constexpr int kHoldMs = 500;
constexpr int kCallLimit = 100;  // calls at once, under the 128 channels
constexpr int kReloadEveryS = 60;

int env_int(const char* name, int fallback, int max) {
  const char* text = getenv(name);
  const int v = text != nullptr ? atoi(text) : fallback;
  return v >= 1 && v <= max ? v : fallback;
}

std::string soak_ini(const std::string& conninfo, uint16_t hep_port) {
  std::string groups = "[ChannelGroup]\n";
  for (int n = 1; n <= kChannels; ++n) groups += std::to_string(n) + (n <= kChannels / 2 ? "=opA\n" : "=opB\n");
  return "[Failover]\nActive=1\nTries=3\nNoAnswerMs=1000\n" + groups +
         "[PrefixRoute]\nTotal=1\n1=555=opA,opB\n"
         "[PbxAllow]\nTotal=1\n1=127.0.2.0/24\n"
         "[SimLimit]\nMaxCallSeconds=60\nDefaultDayMinutes=1000000\n"
         "[Quality]\nFailLimit=5\nQuarantineMinutes=60\n"
         "[Hep]\nActive=1\nIP=127.0.0.1\nPort=" +
         std::to_string(hep_port) + "\n[CdrDb]\nActive=1\nConninfo=" + conninfo +
         "\nTable=tenvarix_cdr\n[Replace]\nContact=1\n";
}

TEST(SoakAllFeatures, SteadyCallsWithEveryFeatureLoseNoneToAFalseQuarantine) {
  if (getenv("TENVARIX_SOAK_FEATURES") == nullptr) GTEST_SKIP() << "by hand only: scripts/soak.sh --features";
  if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
  if (cdrdb::test::PgServer::bin_dir().empty()) GTEST_SKIP() << "PostgreSQL's server is not unpacked";
  const int seconds = env_int("TENVARIX_SOAK_SECONDS", 60, kMaxSeconds);
  const int rate = env_int("TENVARIX_SOAK_RATE", 100, kMaxRate);

  cdrdb::test::PgServer pg;
  ASSERT_TRUE(pg.create()) << pg.why();
  // The collector drains its socket so that the capture never meets a full
  // buffer of ours; what it got is counted.
  e2e::UdpPeer hep;
  ASSERT_TRUE(hep.open("127.0.0.1", 0));
  std::atomic<bool> stop{false};
  std::atomic<long> hep_packets{0};
  std::thread collector([&] {
    std::string data;
    while (!stop.load()) {
      if (hep.receive(data, nullptr, 100) && data.rfind("HEP3", 0) == 0) ++hep_packets;
    }
  });

  e2e::TempDir dir;
  FarmAndProgram site;
  ASSERT_TRUE(site.start(dir, kChannelsPerDevice, soak_ini(pg.conninfo(), hep.port()),
                         {"--answer", std::to_string(kFailing) + ":100:503", "--answer",
                          std::to_string(kSilent) + ":100:0", "--max-seconds", std::to_string(seconds + 240)},
                         kDevices))
      << site.log();

  soak::SippRun run;
  run.rate = rate;
  run.calls = rate * seconds;
  run.hold_ms = kHoldMs;
  run.limit = kCallLimit;
  run.timeout_s = seconds + 60;
  run.name = "sipp-soak";
  e2e::Process sipp;
  ASSERT_TRUE(soak::start_sipp(dir, site.site().sip_port(), run, sipp));
  int code = -1;
  bool ended = false;
  int reloads = 0;
  for (int waited_s = 0; !ended && waited_s <= run.timeout_s + 10; ++waited_s) {
    ended = sipp.wait_exit(1000, &code);
    if (!ended && waited_s > 0 && waited_s % kReloadEveryS == 0) {
      kill(site.site().program_pid(), SIGHUP);
      ++reloads;
    }
  }
  ASSERT_TRUE(ended) << "sipp did not end";
  const soak::SippResult result = soak::sipp_result(dir, run, code);
  EXPECT_TRUE(site.wait_calls_ended(60000)) << site.farm_stats();
  const std::string farm = site.farm_stats();

  const std::vector<std::string> lines = soak::cdr_lines(dir.path());
  size_t rows = 0;
  for (int waited = 0; waited < 120000; waited += 500) {
    rows = pg.column("SELECT line FROM tenvarix_cdr").size();
    if (rows >= lines.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(site.stop(), 0);
  stop.store(true);
  collector.join();

  const std::string log = site.log();
  const ChannelNumbers quarantined = ini_section_numbers(e2e::read_text_file(dir.file("quarantine.ini")), "Quarantine");
  int false_quarantines = 0;
  for (const auto& entry : quarantined) false_quarantines += entry.first != kFailing && entry.first != kSilent ? 1 : 0;
  char figures[640];  // names and a dozen numbers
  snprintf(figures, sizeof figures,
           "soak-features: seconds=%d rate=%d calls=%d successful=%ld failed=%ld quarantined=%zu "
           "false_quarantines=%d moves=%d reloads=%d reload_lines=%d cdr_lines=%zu "
           "cdr_rows=%zu hep_packets=%ld farm_invites=%ld farm_failed=%ld farm_cancelled=%ld",
           seconds, rate, run.calls, result.successful, result.failed, quarantined.size(), false_quarantines,
           e2e::count_occurrences(log, ", after CH-"), reloads, e2e::count_occurrences(log, "Reload: 128 channels"),
           lines.size(), rows, hep_packets.load(), soak::summary_value(farm, "invites"),
           soak::summary_value(farm, "failed"), soak::summary_value(farm, "cancelled"));
  printf("%s\n%s\n", figures, farm.c_str());
  RecordProperty("figures", figures);

  EXPECT_EQ(result.successful, run.calls) << e2e::read_text_file(dir.file("sipp-soak.txt"));
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(false_quarantines, 0) << log;
  EXPECT_EQ(quarantined.size(), 2u);
  EXPECT_EQ(rows, lines.size());
  EXPECT_EQ(static_cast<long>(lines.size()), soak::summary_value(farm, "invites"));
  EXPECT_EQ(e2e::count_occurrences(log, "Reload: 128 channels"), reloads);
  EXPECT_GT(hep_packets.load(), 0);
}

}  // namespace
}  // namespace tenvarix::composition

// Kamailio's dispatcher (docs/examples/kamailio-dispatcher.cfg as it stands)
// in front of three running programs, each with its own simulated farm,
// sipp as the PBX at 20 calls a second: the calls spread evenly; a full farm
// answers the probes and INVITEs with its busy status and its calls go to
// the others; an instance killed outright is left out once its probes fail,
// the calls sent to it meanwhile move on; started again, it takes calls
// again. All three write into one PostgreSQL table, and a real Prometheus
// scrapes the three consoles.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/gwfarm_sipp_soak/farm_site.h"
#include "e2e/kamailio_postgres_prometheus/kamailio_dispatcher.h"
#include "e2e/kamailio_postgres_prometheus/prometheus_server.h"
#include "e2e/postgres/pg_server.h"
#include "e2e/real_stacks/kamailio_proxy.h"

namespace tenvarix::dispatcher::test {
namespace {

using cdrdb::test::PgServer;

constexpr int kSites = 3;
constexpr int kDevices = 2;
constexpr int kChannelsPerDevice = 4;
constexpr int kRate = 20;  // calls per second
constexpr int kHoldMs = 200;
constexpr int kWaitMs = 20000;
constexpr int kRestartMs = 6000;  // a restarted device's channels stay out this long
constexpr char kDispatcherHost[] = "127.0.0.9";

struct Site {
  std::string own_ip;
  std::string device_base;
  int first_device;
};
constexpr int kFirstDevices[kSites] = {1, 1 + kDevices, 1 + 2 * kDevices};
const Site kSiteList[kSites] = {{"127.0.0.1", "127.0.1.1", kFirstDevices[0]},
                                {"127.0.0.2", "127.0.3.1", kFirstDevices[1]},
                                {"127.0.0.3", "127.0.5.1", kFirstDevices[2]}};

std::vector<services_e2e::SiteChannel> channels_of(const Site& site) {
  return soak::site_channels(site.device_base, kDevices, kChannelsPerDevice);
}

// The value of `name` (a whole sample name with its labels) on a /metrics
// page; -1 when absent.
long metric(const std::string& page, const std::string& name) {
  const size_t at = page.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stol(page.substr(at + name.size() + 2));
}

std::string metrics_page(uint16_t console_port) {
  httplib::Client client("127.0.0.1", console_port);
  const auto page = client.Get("/metrics");
  return page && page->status == 200 ? "\n" + page->body : "";
}

// The idle channels of the console's device cards (/api/channels/overview);
// -1 when the answer is not there.
long overview_idle(uint16_t console_port) {
  httplib::Client client("127.0.0.1", console_port);
  const auto answer = client.Get("/api/channels/overview");
  if (!answer || answer->status != 200) return -1;
  const nlohmann::json overview = nlohmann::json::parse(answer->body, nullptr, false);
  if (overview.is_discarded() || !overview.contains("devices")) return -1;
  long idle = 0;
  for (const auto& device : overview["devices"]) idle += device["counts"].value("idle", 0L);
  return idle;
}

class DispatcherE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    if (!interop::kamailio_installed()) GTEST_SKIP() << "Kamailio is not unpacked (scripts/setup.sh)";
    if (!prometheus_installed()) GTEST_SKIP() << "Prometheus is not unpacked (scripts/setup.sh)";
    if (PgServer::bin_dir().empty()) GTEST_SKIP() << "PostgreSQL's server is not installed";
    ASSERT_TRUE(pg_.create()) << pg_.why();
    for (int i = 0; i < kSites; ++i) {
      SCOPED_TRACE(i);
      console_ports_[i] = e2e::free_tcp_port();
      ASSERT_TRUE(start_site(i)) << sites_[i].program().output();
      targets_[i] = kSiteList[i].own_ip + ":" + std::to_string(sites_[i].sip_port());
    }
    kamailio_port_ = e2e::free_udp_port(kDispatcherHost);
    ASSERT_TRUE(kamailio_.start(dir_, kDispatcherHost, kamailio_port_, {targets_[0], targets_[1], targets_[2]}, 1000))
        << kamailio_.log();
    std::vector<std::string> consoles;
    for (uint16_t port : console_ports_) consoles.push_back("127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(prometheus_.start(dir_, consoles)) << prometheus_.log();
  }

  bool start_site(int i) {
    soak::SiteShape shape{kDevices,
                          kChannelsPerDevice,
                          "[LogFile]\nevent=1\n[AllBusy]\nStandardStatus=503\n[Health]\nBusyStatus=503\n"
                          "[CdrDb]\nActive=1\nConninfo=" +
                              pg_.conninfo() + "\nTable=tenvarix_cdr\n",
                          kSiteList[i].own_ip,
                          kSiteList[i].device_base,
                          console_ports_[i]};
    return sites_[i].start_program(dirs_[i], shape) &&
           sites_[i].start_farm(
               dirs_[i], {"--ring-ms", "20", "--answer-ms", "50", "--restart-ms", std::to_string(kRestartMs),
                          "--first-device", std::to_string(kSiteList[i].first_device), "--max-seconds", "240"}) &&
           services_e2e::wait_channels_idle(dirs_[i].path(), channels_of(kSiteList[i]), kWaitMs);
  }

  soak::SippRun calls(int count, const std::string& name) const {
    soak::SippRun run{kRate, count, kHoldMs, 40, 90, name};
    run.target_host = kDispatcherHost;
    run.scenario =
        std::string(TENVARIX_SOURCE_DIR) + "/tests/e2e/kamailio_postgres_prometheus/pbx_behind_dispatcher.xml";
    return run;
  }
  bool start_calls(int count, const std::string& name, e2e::Process& sipp) {
    return soak::start_sipp(dir_, kamailio_port_, calls(count, name), sipp);
  }
  soak::SippResult finish_calls(e2e::Process& sipp, int count, const std::string& name) {
    int code = -1;
    if (!sipp.wait_exit(120000, &code)) return {};
    return soak::sipp_result(dir_, calls(count, name), code);
  }

  // CDR lines of every site's files once its farm has settled.
  std::vector<size_t> cdr_counts(const std::vector<int>& settle) {
    for (int i : settle) (void)soak::wait_cdr_settled(sites_[i].farm(), kWaitMs);
    std::vector<size_t> out;
    for (int i = 0; i < kSites; ++i) out.push_back(soak::cdr_lines(dirs_[i].path()).size());
    return out;
  }

  // The calls the dispatcher sent to target, and moved on from it, from
  // `since` on (its events' times).
  int sent_to(const std::string& target, double since, const char* kind = "to") const {
    int n = 0;
    for (const DispatcherEvent& e : kamailio_.events()) {
      if (!e.call_id.empty() && e.kind == kind && e.target == "sip:" + target && e.at_s >= since) ++n;
    }
    return n;
  }

  // The status line of instance i's answer to an OPTIONS of no call.
  std::string probe(int i) const {
    e2e::UdpPeer prober;
    if (!prober.open(soak::kPbxHost, 0)) return "";
    const std::string via = std::string(soak::kPbxHost) + ":" + std::to_string(prober.port());
    if (!prober.send("OPTIONS sip:" + targets_[i] + " SIP/2.0\r\nVia: SIP/2.0/UDP " + via +
                         ";branch=z9hG4bK-probe\r\nFrom: <sip:probe@" + via + ">;tag=p\r\nTo: <sip:" + targets_[i] +
                         ">\r\nCall-ID: probe-" + std::to_string(i) +
                         "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                     kSiteList[i].own_ip, sites_[i].sip_port())) {
      return "";
    }
    std::string answer;
    if (!prober.receive(answer, nullptr, 2000)) return "";
    return answer.substr(0, answer.find("\r\n"));
  }

  static double now_s() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  PgServer pg_;
  e2e::TempDir dir_;
  e2e::TempDir dirs_[kSites];
  soak::FarmSite sites_[kSites];
  uint16_t console_ports_[kSites] = {};
  std::string targets_[kSites];
  uint16_t kamailio_port_ = 0;
  KamailioDispatcher kamailio_;
  PrometheusServer prometheus_;
};

TEST_F(DispatcherE2E, ThreeFarmsBehindKamailioLoseNoCallWhenOneIsFullOrDies) {
  // 1. Round-robin over three active instances: an even share each.
  {
    e2e::Process sipp;
    ASSERT_TRUE(start_calls(60, "sipp-spread", sipp));
    const soak::SippResult result = finish_calls(sipp, 60, "sipp-spread");
    EXPECT_EQ(result.failed, 0) << kamailio_.log();
    EXPECT_EQ(result.successful, 60);
    const std::vector<size_t> counts = cdr_counts({0, 1, 2});
    std::printf("spread: %zu / %zu / %zu CDR lines of 60 calls\n", counts[0], counts[1], counts[2]);
    for (int i = 0; i < kSites; ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(static_cast<double>(counts[i]), 20.0, 2.0) << "within a few percent of a third";
    }
  }

  // 2. Farm 2 full: every device of it restarts, its channels out for
  // kRestartMs. Its instance answers the probes with 503 and the INVITEs
  // that reach it before the dispatcher leaves it out with the all-busy
  // 503; each of those moves to another instance.
  {
    const std::vector<size_t> before = cdr_counts({});
    const double full_at = now_s();
    for (int d = 1; d <= kDevices; ++d) EXPECT_EQ(sites_[1].farm().command("restart " + std::to_string(d)), "ok\n");
    e2e::Process sipp;
    ASSERT_TRUE(start_calls(60, "sipp-full", sipp));
    EXPECT_GT(kamailio_.wait_instance("down", targets_[1], kWaitMs), full_at) << kamailio_.log();
    EXPECT_EQ(probe(1), "SIP/2.0 503 Service Unavailable") << "what the dispatcher's probe was told";
    const soak::SippResult result = finish_calls(sipp, 60, "sipp-full");
    EXPECT_EQ(result.failed, 0) << kamailio_.log();
    EXPECT_EQ(result.successful, 60);
    const std::vector<size_t> after = cdr_counts({0, 2});
    EXPECT_EQ(after[1], before[1]) << "the full farm carried no call";
    EXPECT_EQ(after[0] - before[0] + after[2] - before[2], 60u);
    const long refused = metric(metrics_page(console_ports_[1]), "tenvarix_all_busy_total");
    EXPECT_EQ(sent_to(targets_[1], full_at, "moved to"), 0) << "the full farm takes no moved call";
    const int reached_full = sent_to(targets_[1], full_at);
    std::printf("full farm: %d calls reached it and were moved on, %ld all-busy answers, %ld failed\n", reached_full,
                refused, result.failed);
    EXPECT_GT(reached_full, 0) << "calls reached it before its probes failed";
    EXPECT_GE(refused, reached_full) << "every INVITE it got was answered all-busy";
    EXPECT_GE(sent_to(targets_[0], full_at, "moved to") + sent_to(targets_[2], full_at, "moved to"), reached_full);
    // Its channels back, its probe is answered 200 again.
    EXPECT_GT(kamailio_.wait_instance("up", targets_[1], kWaitMs + kRestartMs), full_at) << kamailio_.log();
    ASSERT_TRUE(services_e2e::wait_channels_idle(dirs_[1].path(), channels_of(kSiteList[1]), kWaitMs));
  }

  // 3. Instance 3 killed outright in the middle of a stream of calls.
  double down_at = 0;
  {
    e2e::Process sipp;
    ASSERT_TRUE(start_calls(120, "sipp-kill", sipp));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const pid_t pid = sites_[2].program_pid();
    ASSERT_GT(pid, 0);
    const double killed_at = now_s();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    down_at = kamailio_.wait_instance("down", targets_[2], kWaitMs);
    EXPECT_GT(down_at, killed_at) << kamailio_.log();
    const soak::SippResult result = finish_calls(sipp, 120, "sipp-kill");
    const int moved = sent_to(targets_[2], killed_at, "to");
    std::printf("instance killed: %d calls sent to it before its probes failed (%.2f s), %ld failed\n", moved,
                down_at - killed_at, result.failed);
    EXPECT_EQ(result.failed, 0) << kamailio_.log();
    EXPECT_EQ(result.successful, 120);
    EXPECT_EQ(sent_to(targets_[2], down_at), 0) << "no call goes to it once it is out";
    EXPECT_GT(sent_to(targets_[0], down_at) + sent_to(targets_[1], down_at), 0) << "calls went on meanwhile";
    int code = -1;
    EXPECT_TRUE(sites_[2].program().wait_exit(5000, &code));
  }

  // 4. Started again on its folder: the probe brings it back and it takes
  // its share.
  {
    ASSERT_TRUE(sites_[2].launch(dirs_[2], "stdout-2.txt")) << e2e::read_text_file(dirs_[2].file("stdout-2.txt"));
    ASSERT_TRUE(services_e2e::wait_channels_idle(dirs_[2].path(), channels_of(kSiteList[2]), kWaitMs));
    EXPECT_GT(kamailio_.wait_instance("up", targets_[2], kWaitMs), down_at) << kamailio_.log();
    const double back_at = now_s();
    const std::vector<size_t> before = cdr_counts({2});
    e2e::Process sipp;
    ASSERT_TRUE(start_calls(60, "sipp-back", sipp));
    const soak::SippResult result = finish_calls(sipp, 60, "sipp-back");
    EXPECT_EQ(result.failed, 0) << kamailio_.log();
    EXPECT_NEAR(sent_to(targets_[2], back_at), 20, 2);
    const std::vector<size_t> after = cdr_counts({0, 1, 2});
    EXPECT_NEAR(static_cast<double>(after[2] - before[2]), 20.0, 2.0);
    std::printf("restarted: %zu of 60 calls on it\n", after[2] - before[2]);
  }

  // 5. One table for all three, row for line; Prometheus's sum of idle
  // channels over the farms is what the three consoles say.
  for (int i = 0; i < kSites; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string> lines = soak::cdr_lines(dirs_[i].path());
    std::vector<std::string> rows;
    for (int waited = 0; waited < kWaitMs; waited += 200) {
      rows = pg_.column("SELECT line FROM tenvarix_cdr WHERE instance_ip = '" + kSiteList[i].own_ip + "'");
      if (rows.size() >= lines.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::multiset<std::string> want(lines.begin(), lines.end());
    EXPECT_EQ(std::multiset<std::string>(rows.begin(), rows.end()), want);
  }
  long consoles = 0;
  for (uint16_t port : console_ports_)
    consoles += metric(metrics_page(port), "tenvarix_channels_by_state{state=\"idle\"}");
  EXPECT_EQ(consoles, kSites * kDevices * kChannelsPerDevice);
  long cards = 0;
  for (uint16_t port : console_ports_) cards += overview_idle(port);
  EXPECT_EQ(cards, consoles) << "the device cards count what /metrics counts";
  std::string summed;
  for (int waited = 0; waited < kWaitMs && summed != std::to_string(consoles); waited += 500) {
    summed = prometheus_.query("sum(tenvarix_channels_by_state{job=\"tenvarix\",state=\"idle\"})");
    if (summed != std::to_string(consoles)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(summed, std::to_string(consoles)) << prometheus_.log();
  EXPECT_EQ(prometheus_.query("count(up{job=\"tenvarix\"} == 1)"), "3");
}

}  // namespace
}  // namespace tenvarix::dispatcher::test

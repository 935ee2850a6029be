// Every optional feature on at once, end to end: failover with NoAnswerMs,
// operator groups by prefix, the PBX allow-list, SIM limits with a
// call-length limit, quality with quarantine, HEP capture into a UDP sink,
// the CDR export into a real PostgreSQL, [Replace] Contact and reloads while
// the calls go on (one of them setting a limit of its own), against a farm with a failing, a silent and answering
// channels. Each feature's own outcome is checked as if it ran alone.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_sipp_features/composition_support.h"
#include "e2e/gwfarm_sipp_soak/farm_site.h"
#include "e2e/postgres/pg_server.h"
#include "hep/hep_decoder.h"

namespace tenvarix::composition {
namespace {

using e2e::count_occurrences;
using e2e::read_text_file;

constexpr int kChannels = 8;
constexpr int kWaitMs = 20000;
constexpr char kStranger[] = "127.0.3.1";
constexpr uint32_t kDeviceHost = 0x7f000101;  // soak::kDeviceBase, 127.0.1.1

// Channel 1 fails every call, channel 2 never answers; channel 8 may take one
// call a day. Numbers of 555 go to opA then opB, numbers of 777 to opB only.
std::string features_ini(const std::string& conninfo, uint16_t hep_port) {
  return "[Failover]\nActive=1\nTries=3\nNoAnswerMs=400\n"
         "[ChannelGroup]\n1=opA\n2=opA\n3=opA\n4=opA\n5=opB\n6=opB\n7=opB\n8=opB\n"
         "[PrefixRoute]\nTotal=2\n1=555=opA,opB\n2=777=opB\n"
         "[PbxAllow]\nTotal=1\n1=127.0.2.0/24\n"
         "[SimLimit]\nMaxCallSeconds=2\nDefaultDayMinutes=1000\nDayCalls8=1\n"
         "[Quality]\nFailLimit=2\nQuarantineMinutes=30\n"
         "[Hep]\nActive=1\nIP=127.0.0.1\nPort=" +
         std::to_string(hep_port) +
         "\nCaptureId=2027\n"
         "[CdrDb]\nActive=1\nConninfo=" +
         conninfo +
         "\nTable=tenvarix_cdr\n"
         "[Replace]\nContact=1\n";
}

// The HEP collector: every packet that reaches the sink, decoded strictly.
class HepSink {
 public:
  bool open() { return peer_.open("127.0.0.1", 0); }
  uint16_t port() const { return peer_.port(); }
  void start() {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        std::string data;
        if (!peer_.receive(data, nullptr, 100)) continue;
        hep::test::HepPacket packet;
        const std::string fault =
            hep::test::hep_decode_strict(reinterpret_cast<const uint8_t*>(data.data()), data.size(), packet);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!fault.empty())
          faults_.push_back(fault);
        else
          packets_.push_back(packet);
      }
    });
  }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  ~HepSink() { stop(); }
  std::vector<hep::test::HepPacket> packets() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<std::string> faults() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
  }

 private:
  e2e::UdpPeer peer_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<hep::test::HepPacket> packets_;
  std::vector<std::string> faults_;
};

// The channels of the " -> CH-n" lines for the calls of `sender` (a host),
// moves included.
std::set<int> channels_routed_for(const std::string& log, const std::string& sender) {
  std::set<int> out;
  for (size_t at = log.find(" " + sender + ":"); at != std::string::npos; at = log.find(" " + sender + ":", at + 1)) {
    const size_t arrow = log.find(" -> CH-", at);
    const size_t end = log.find('\n', at);
    if (arrow != std::string::npos && arrow < end) out.insert(atoi(log.c_str() + arrow + 7));
  }
  return out;
}

class CompositionE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    if (cdrdb::test::PgServer::bin_dir().empty()) GTEST_SKIP() << "PostgreSQL's server package is not installed";
    ASSERT_TRUE(pg_.create()) << pg_.why();
    ASSERT_TRUE(hep_.open());
    hep_.start();
    ASSERT_TRUE(site_.start(dir_, kChannels, features_ini(pg_.conninfo(), hep_.port()),
                            {"--answer", "1:100:503", "--answer", "2:100:0"}))
        << site_.log();
  }

  long short_calls(const std::string& number, int calls, const std::string& name) {
    return site_.short_calls(dir_, calls, number, name).successful;
  }

  // Until the Log view has told `count` reloads.
  bool wait_reloads(int count) {
    for (int waited = 0; waited < kWaitMs; waited += 100) {
      if (count_occurrences(site_.log(), "Reload: 8 channels") >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  void reload() {
    const pid_t pid = site_.site().program_pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGHUP);
  }

  cdrdb::test::PgServer pg_;
  HepSink hep_;
  e2e::TempDir dir_;
  FarmAndProgram site_;
};

TEST_F(CompositionE2eTest, EveryFeatureOnKeepsEachOutcome) {
  // The allow-list: a stranger's call is refused and takes no channel.
  e2e::UdpPeer stranger;
  ASSERT_TRUE(stranger.open(kStranger, 0));
  const std::string port = std::to_string(stranger.port());
  ASSERT_TRUE(stranger.send("INVITE sip:5551234@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + std::string(kStranger) + ":" +
                                port + ";branch=z9hG4bK-stranger\r\nFrom: <sip:x@" + kStranger +
                                ">;tag=s1\r\nTo: <sip:5551234@127.0.0.1>\r\nCall-ID: stranger-1\r\nCSeq: 1 INVITE\r\n"
                                "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                            "127.0.0.1", site_.site().sip_port()));
  std::string refused;
  ASSERT_TRUE(stranger.receive(refused, nullptr, 5000));
  EXPECT_EQ(refused.rfind("SIP/2.0 403 Forbidden\r\n", 0), 0u) << refused;

  // Calls to opA then opB while the site is reloaded twice: every one is
  // carried, whichever channel fails or stays silent.
  std::thread reloads([this] {
    for (int n = 0; n < 2; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      reload();
    }
  });
  const long opa = short_calls("5551234", 12, "sipp-555");
  reloads.join();
  EXPECT_EQ(opa, 12) << read_text_file(dir_.file("sipp-555.txt"));
  // A reload that sets a limit of its own: channel 7 too may take one call
  // a day from now on.
  std::string ini = read_text_file(dir_.file("tenvarix.ini"));
  const size_t limit_key = ini.find("DayCalls8=1");
  ASSERT_NE(limit_key, std::string::npos) << ini;
  ini.insert(limit_key, "DayCalls7=1\r\n");
  e2e::write_text_file(dir_.file("tenvarix.ini"), ini);
  reload();
  ASSERT_TRUE(wait_reloads(3)) << site_.log();
  // opB only; channels 7 and 8 take their one call of the day and no more.
  const size_t before_opb = site_.log().size();
  const long opb = short_calls("7771234", 8, "sipp-777");
  EXPECT_EQ(opb, 8) << read_text_file(dir_.file("sipp-777.txt"));
  EXPECT_EQ(channels_routed_for(site_.log().substr(before_opb), soak::kPbxHost), (std::set<int>{5, 6, 7, 8}));
  // A held call ends at its length limit.
  const auto held_start = std::chrono::steady_clock::now();
  const SippOutcome held = site_.call_held_until_bye(dir_, 6);
  const double held_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - held_start).count();
  EXPECT_EQ(held.successful, 1) << held.output;
  EXPECT_LT(held_s, 4.5);
  ASSERT_TRUE(site_.wait_calls_ended(kWaitMs)) << site_.farm_stats();
  const std::string farm = site_.farm_stats();
  EXPECT_NE(farm.find(" stray_responses=0"), std::string::npos) << farm;

  // The CDR export: every line of the hourly files is a row, no more.
  const std::vector<std::string> lines = soak::cdr_lines(dir_.path());
  std::vector<std::string> rows;
  for (int waited = 0; waited < kWaitMs; waited += 200) {
    rows = pg_.column("SELECT line FROM tenvarix_cdr");
    if (rows.size() >= lines.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::vector<std::string> sorted_lines = lines;
  std::sort(sorted_lines.begin(), sorted_lines.end());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, sorted_lines);
  EXPECT_EQ(static_cast<long>(lines.size()), soak::summary_value(farm, "invites")) << farm;

  ASSERT_EQ(site_.stop(), 0);
  hep_.stop();
  const std::string log = site_.log();

  // Failover: moves away from the failing and the silent channel, within
  // the groups of each number.
  EXPECT_GT(count_occurrences(log, ", after CH-1 answered 503"), 0) << log;
  EXPECT_GT(count_occurrences(log, ", after CH-2 answered 0"), 0) << log;
  // The allow-list's line, once.
  EXPECT_EQ(count_occurrences(log, std::string(" ") + kStranger + ":" + port + " INVITE refused"), 1) << log;
  // Reloads: each one told, no channel changed.
  EXPECT_EQ(count_occurrences(log, "Reload: 8 channels, 0 changed, 0 added, 0 removed"), 3) << log;
  // The call-length limit.
  EXPECT_EQ(count_occurrences(log, " call ended at 2 s (limit)"), 1) << log;

  // Quality: the failing and the silent channel are quarantined, no channel
  // that carried calls is (no call lost to a false quarantine).
  const std::string quarantine = read_text_file(dir_.file("quarantine.ini"));
  ChannelNumbers quarantined;
  for (const auto& entry : ini_section_numbers(quarantine, "Quarantine")) quarantined[entry.first] = 1;
  EXPECT_EQ(quarantined, (ChannelNumbers{{1, 1}, {2, 1}})) << quarantine << log;
  EXPECT_EQ(count_occurrences(log, " quarantined ("), 2) << log;

  // SIM limits: channel 8 took exactly one call; every answered call counts
  // its minute on the channel that answered it.
  const std::string usage = read_text_file(dir_.file("sim-usage.ini"));
  const ChannelNumbers day_calls = ini_section_numbers(usage, "DayCalls");
  EXPECT_EQ(day_calls.count(8) ? day_calls.at(8) : -1, 1) << usage;
  EXPECT_EQ(day_calls.count(7) ? day_calls.at(7) : -1, 1) << "the reload's own limit\n" << usage;
  EXPECT_EQ((day_calls.count(5) ? day_calls.at(5) : 0) + (day_calls.count(6) ? day_calls.at(6) : 0), 6) << usage;
  long minutes = 0;
  for (const auto& entry : ini_section_numbers(usage, "DayMinutes")) minutes += entry.second;
  EXPECT_EQ(minutes, opa + opb + held.successful) << usage;
  const ChannelNumbers day_minutes = ini_section_numbers(usage, "DayMinutes");
  EXPECT_EQ(day_minutes.count(1) ? day_minutes.at(1) : -1, 0) << usage;
  EXPECT_EQ(day_minutes.count(2) ? day_minutes.at(2) : -1, 0) << usage;

  // HEP: well-formed packets of every kind of datagram, the system's own
  // ACK, CANCEL and BYEs among them, with the run's capture id.
  EXPECT_TRUE(hep_.faults().empty()) << hep_.faults().front();
  const std::vector<hep::test::HepPacket> packets = hep_.packets();
  const auto captured = [&](const std::string& start) {
    return std::count_if(packets.begin(), packets.end(),
                         [&](const hep::test::HepPacket& p) { return p.payload.rfind(start, 0) == 0; });
  };
  const auto sent_to_channel = [&](const std::string& start, uint16_t port) {
    return std::count_if(packets.begin(), packets.end(), [&](const hep::test::HepPacket& p) {
      return p.payload.rfind(start, 0) == 0 && p.destination_ip == kDeviceHost && p.destination_port == port;
    });
  };
  EXPECT_GE(captured("INVITE sip:5551234"), 12);
  EXPECT_GE(captured("INVITE sip:7771234"), 8);
  EXPECT_GT(sent_to_channel("ACK ", 5060), 0) << "failover's ACK of CH-1's 503";
  EXPECT_GT(sent_to_channel("CANCEL ", 5062), 0) << "failover's CANCEL of silent CH-2";
  EXPECT_EQ(captured("BYE sip:sipp@"), 1) << "the limit's BYE to the PBX";
  EXPECT_GT(captured("###KXVOIP-REPORT:"), 0);
  for (const hep::test::HepPacket& p : packets) ASSERT_EQ(p.capture_id, 2027u);

  // [Replace] Contact: the 200 OK the PBX got names the system, not a device.
  const std::string messages = read_text_file(dir_.file("sipp-held-messages.txt"));
  const size_t ok = messages.find("SIP/2.0 200 OK");
  ASSERT_NE(ok, std::string::npos) << messages;
  const size_t contact = messages.find("Contact:", ok);
  ASSERT_NE(contact, std::string::npos) << messages;
  const std::string contact_line = messages.substr(contact, messages.find('\n', contact) - contact);
  EXPECT_NE(contact_line.find("@127.0.0.1:" + std::to_string(site_.site().sip_port())), std::string::npos)
      << contact_line;
}

}  // namespace
}  // namespace tenvarix::composition

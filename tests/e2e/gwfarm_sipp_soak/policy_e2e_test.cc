// Routing policy seen from outside: sipp as the PBX (and as a stranger on
// another address), gwfarm as the farm, the program's Log view on its
// standard output.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_text.h"
#include "e2e/gwfarm_sipp_soak/farm_site.h"
#include "e2e/gwfarm_sipp_soak/pbx_calls.h"
#include "e2e/sip_texts.h"

namespace tenvarix::soak {
namespace {

constexpr int kDevices = 2;
constexpr int kChannelsPerDevice = 4;
constexpr char kStrangerHost[] = "127.0.3.1";
constexpr char kAllowEmpty[] = "PBX allow-list empty: any host may place calls";

std::vector<services_e2e::SiteChannel> farm_channels() {
  std::vector<services_e2e::SiteChannel> out;
  for (int d = 0; d < kDevices; ++d) {
    for (int c = 0; c < kChannelsPerDevice; ++c) {
      out.push_back({"127.0.1." + std::to_string(d + 1), static_cast<uint16_t>(5060 + 2 * c), "", 0});
    }
  }
  return out;
}

class PolicyE2e : public ::testing::Test {
 protected:
  // The program and the farm on the site's INI with `extra_ini` added, every
  // channel idle.
  void start(const std::string& extra_ini) {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    // The event log file is where the channels are seen idle.
    ASSERT_TRUE(site_.start_program(dir_, {kDevices, kChannelsPerDevice, "[LogFile]\nevent=1\n" + extra_ini}))
        << site_.program().output();
    ASSERT_TRUE(site_.start_farm(dir_, {"--ring-ms", "20", "--answer-ms", "50", "--max-seconds", "120"}));
    ASSERT_TRUE(services_e2e::wait_channels_idle(dir_.path(), farm_channels(), 20000));
  }
  // The channels that the calls of one sipp run went to, in order.
  std::vector<int> routed_by(const SippRun& run, SippResult& result) {
    const size_t before = site_.program().output().size();
    result = run_sipp(dir_, site_.sip_port(), run);
    return routed_channels(site_.program().output().substr(before));
  }
  int logged(const std::string& line) const { return e2e::count_occurrences(site_.program().output(), line); }
  // Log lines that hold both texts.
  int logged_both(const std::string& a, const std::string& b) const {
    int n = 0;
    const std::string out = site_.program().output();
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
      end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(at, end - at);
      n += line.find(a) != std::string::npos && line.find(b) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  e2e::TempDir dir_;
  FarmSite site_;
};

std::set<int> as_set(const std::vector<int>& channels) { return {channels.begin(), channels.end()}; }

TEST_F(PolicyE2e, CalledNumbersGoToTheirRoutesGroupsAndTheRestToEveryChannel) {
  start(
      "[ChannelGroup]\n1=opA\n2=opA\n3=opA\n4=opA\n5=opB\n6=opB\n"
      "[PrefixRoute]\nTotal=3\n1=139=opA,opB\n2=1391=opB\n3=88=nobody\n");
  if (IsSkipped()) return;
  EXPECT_EQ(logged("[PrefixRoute] 3: group 'nobody' names no channel"), 1);

  static const struct {
    const char* name;
    const char* number;
    int calls;
    int limit;  // calls at once
    int hold_ms;
    std::set<int> channels;  // exactly the channels the calls must have used
  } runs[] = {
      // One at a time: group opA round-robin, never beyond it.
      {"opa", "13900", 8, 1, 100, {1, 2, 3, 4}},
      // The longer prefix: opB only.
      {"opb", "13912", 4, 1, 100, {5, 6}},
      // No route: every voice channel round-robin, the ungrouped ones too.
      {"rest", "5551234", 8, 1, 100, {1, 2, 3, 4, 5, 6, 7, 8}},
      // Six at once: opA's four, then the route's next group, never 7 or 8.
      {"overflow", "13900", 6, 6, 3000, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    SippRun sipp{20, run.calls, run.hold_ms, run.limit, 60, run.name};
    sipp.service = run.number;
    SippResult result;
    const std::vector<int> routed = routed_by(sipp, result);
    EXPECT_EQ(result.exit_code, 0) << e2e::read_text_file(dir_.file(std::string(run.name) + ".txt"));
    EXPECT_EQ(result.successful, run.calls);
    EXPECT_EQ(static_cast<int>(routed.size()), run.calls);
    EXPECT_EQ(as_set(routed), run.channels);
    ASSERT_TRUE(services_e2e::wait_channels_idle(dir_.path(), farm_channels(), 20000));
  }
  SippRun nobody{10, 3, 100, 1, 30, "nobody"};
  nobody.service = "8800";
  SippResult result;
  EXPECT_TRUE(routed_by(nobody, result).empty()) << "a route of no channel takes no call";
  EXPECT_EQ(result.failed, 3);
  EXPECT_EQ(site_.stop_program(), 0);
}

TEST_F(PolicyE2e, OnlyListedHostsCallAndAStrangerHasNoSayInALiveCall) {
  start("[PbxAllow]\nTotal=1\n1=127.0.2.0/24\n");
  if (IsSkipped()) return;
  EXPECT_EQ(logged(kAllowEmpty), 0);

  // The PBX and a stranger at once.
  SippRun pbx_run{10, 20, 200, 8, 60, "pbx"};
  SippRun stranger_run{10, 20, 200, 8, 30, "stranger"};
  stranger_run.host = kStrangerHost;
  e2e::Process pbx, stranger;
  ASSERT_TRUE(start_sipp(dir_, site_.sip_port(), pbx_run, pbx));
  ASSERT_TRUE(start_sipp(dir_, site_.sip_port(), stranger_run, stranger));
  int pbx_code = -1, stranger_code = -1;
  ASSERT_TRUE(pbx.wait_exit(70000, &pbx_code));
  ASSERT_TRUE(stranger.wait_exit(40000, &stranger_code));
  const SippResult from_pbx = sipp_result(dir_, pbx_run, pbx_code);
  const SippResult from_stranger = sipp_result(dir_, stranger_run, stranger_code);
  EXPECT_EQ(from_pbx.successful, 20) << e2e::read_text_file(dir_.file("pbx.txt"));
  EXPECT_EQ(from_pbx.failed, 0);
  EXPECT_EQ(from_stranger.successful, 0);
  EXPECT_EQ(from_stranger.failed, 20);
  EXPECT_NE(e2e::read_text_file(dir_.file("stranger.txt")).find("403"), std::string::npos)
      << "sipp saw the 403 answers";
  // Twenty INVITEs over two seconds from one address: a line a second.
  const int refusals = logged_both(std::string(" ") + kStrangerHost + ":", " INVITE refused");
  EXPECT_GE(refusals, 1);
  EXPECT_LE(refusals, 4) << site_.program().output();
  EXPECT_EQ(logged(" INVITE refused"), refusals);
  const std::vector<int> routed = routed_channels(site_.program().output());
  EXPECT_EQ(static_cast<int>(routed.size()), 20) << "only the PBX's calls took channels";

  // A live call, and a stranger's BYE with its Call-ID: nothing reaches the
  // device, so the PBX's own BYE still ends the call with a 200.
  ASSERT_TRUE(services_e2e::wait_channels_idle(dir_.path(), farm_channels(), 20000));
  PbxPhone phone;
  ASSERT_TRUE(phone.open(kPbxHost, site_.sip_port()));
  PbxLeg leg;
  ASSERT_TRUE(phone.establish("live-call-1", leg, 5000));
  e2e::UdpPeer intruder;
  ASSERT_TRUE(intruder.open(kStrangerHost, 0));
  e2e::PbxCall forged = leg.call;
  forged.pbx_host = kStrangerHost;
  forged.pbx_port = intruder.port();
  ASSERT_TRUE(intruder.send(e2e::bye_text(forged, leg.to_tag), "127.0.0.1", site_.sip_port()));
  std::string answer;
  EXPECT_FALSE(intruder.receive(answer, nullptr, 1000)) << answer;
  EXPECT_EQ(logged_both(std::string(" ") + kStrangerHost + ":", " BYE at CH-"), 0);
  EXPECT_TRUE(phone.hang_up(leg, 5000));
  EXPECT_EQ(logged_both(std::string(" ") + kPbxHost + ":", " INVITE refused"), 0) << "the PBX is never refused";
  EXPECT_EQ(site_.stop_program(), 0);
}

// With none of the policy settings the program routes as it always did: no
// refusal, no route line, the round-robin over every channel; the one new
// line is the allow-list's notice at the start.
TEST_F(PolicyE2e, WithoutPolicySettingsCallsGoRoundRobinAndOnlyTheNoticeIsNew) {
  start("");
  if (IsSkipped()) return;
  SippRun run{20, 16, 100, 1, 60, "plain"};
  SippResult result;
  const std::vector<int> routed = routed_by(run, result);
  EXPECT_EQ(result.successful, 16);
  const std::vector<int> round = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(routed, round);
  EXPECT_EQ(logged(kAllowEmpty), 1);
  EXPECT_EQ(logged("refused"), 0);
  EXPECT_EQ(logged("[PrefixRoute]"), 0);
  EXPECT_EQ(logged("[ChannelGroup]"), 0);
  EXPECT_EQ(logged("[PbxAllow]"), 0);
  EXPECT_EQ(logged("INI: "), 0) << "no name of the INI repeats";
  EXPECT_EQ(site_.stop_program(), 0);
}

// The program writes "[PbxAllow] Total=0" into every INI; an operator who
// appends a [PbxAllow] block of hosts below it has two copies, of which only
// the first is read. The program says so at the start and at each reload,
// and refuses every call rather than running open; once the hosts stand in
// the first copy, they call and a stranger does not.
TEST_F(PolicyE2e, AnAppendedAllowSectionIsToldAndNeverLeavesTheListOpen) {
  constexpr char kRepeatLine[] = "INI: [PbxAllow] appears 2 times; the first is in force";
  constexpr char kClosedLine[] = "PBX allow-list: [PbxAllow] appears 2 times and only a later copy lists hosts";
  start("[PbxAllow]\nTotal=0\n[Replace]\nTrying=0\n[PbxAllow]\nTotal=1\n1=127.0.2.0/24\n");
  if (IsSkipped()) return;
  EXPECT_EQ(logged(kRepeatLine), 1) << site_.program().output();
  EXPECT_EQ(logged(kClosedLine), 1);
  EXPECT_EQ(logged(kAllowEmpty), 0);

  SippRun stranger_run{10, 3, 100, 1, 20, "stranger-1"};
  stranger_run.host = kStrangerHost;
  const auto refused_all = [&](const std::string& suffix) {
    SippRun pbx_run{10, 3, 100, 1, 20, "pbx-" + suffix};
    SippRun stranger{stranger_run};
    stranger.name = "stranger-" + suffix;
    SippResult result;
    EXPECT_TRUE(routed_by(pbx_run, result).empty());
    EXPECT_EQ(result.failed, 3);
    EXPECT_TRUE(routed_by(stranger, result).empty());
    EXPECT_EQ(result.failed, 3);
  };
  refused_all("start");

  // A reload of the same file says it again and stays closed.
  const std::string ini_path = dir_.file("tenvarix.ini");
  const auto reload = [&](int reloads_before) {
    site_.program().send_signal(SIGHUP);
    for (int waited = 0; waited < 10000 && logged("Reload: ") <= reloads_before; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(logged("Reload: "), reloads_before) << site_.program().output();
  };
  reload(0);
  EXPECT_EQ(logged(kRepeatLine), 2) << site_.program().output();
  EXPECT_EQ(logged(kClosedLine), 2);
  refused_all("reload");

  // The hosts moved into the section the program wrote, the copy removed.
  std::string ini = e2e::read_text_file(ini_path);
  const size_t first = ini.find("[PbxAllow]");
  const size_t second = ini.find("[PbxAllow]", first + 1);
  ASSERT_NE(second, std::string::npos) << ini;
  const size_t after = ini.find("\n[", second);
  ini.erase(second, after == std::string::npos ? std::string::npos : after + 1 - second);
  common::ini_set_value(ini, "PbxAllow", "Total", "1");
  common::ini_set_value(ini, "PbxAllow", "1", "127.0.2.0/24");
  e2e::write_text_file(ini_path, ini);
  reload(logged("Reload: "));
  EXPECT_EQ(logged(kRepeatLine), 2) << "nothing repeats any more";
  EXPECT_EQ(logged(kClosedLine), 2);
  ASSERT_TRUE(services_e2e::wait_channels_idle(dir_.path(), farm_channels(), 20000));
  SippRun pbx_run{10, 3, 100, 1, 20, "pbx-fixed"};
  SippResult result;
  EXPECT_EQ(routed_by(pbx_run, result).size(), 3u);
  EXPECT_EQ(result.successful, 3);
  stranger_run.name = "stranger-fixed";
  EXPECT_TRUE(routed_by(stranger_run, result).empty());
  EXPECT_EQ(result.failed, 3);
  EXPECT_EQ(site_.stop_program(), 0);
}

}  // namespace
}  // namespace tenvarix::soak

// Devices that fail in the middle of a call, seen from outside: a device that
// goes silent (its cable pulled) and comes back, and a device that restarts.
// The farm is small (2 devices x 2 channels) so that the poller's turn comes
// round quickly.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/gwfarm_sipp_soak/farm_site.h"
#include "e2e/gwfarm_sipp_soak/pbx_calls.h"

namespace tenvarix::soak {
namespace {

constexpr int kDevices = 2;
constexpr int kChannelsPerDevice = 2;
constexpr char kDevice1[] = "127.0.1.1";
constexpr char kDevice2[] = "127.0.1.2";
constexpr int kCallMs = 5000;  // INVITE to 200 OK, or BYE to 200 OK, at most
// A channel is asked 10 s after its last report, when the poller's turn
// comes (one channel a second, 3.6 s for one that does not answer), and
// shows -1- after five unanswered questions.
constexpr int kMissedPollWaitMs = 40000;
constexpr int kRestartMs = 1000;  // the farm's --restart-ms

struct ChannelAt {
  const char* host;
  int port;
};
constexpr ChannelAt kChannels[] = {{kDevice1, 5060}, {kDevice1, 5062}, {kDevice2, 5060}, {kDevice2, 5062}};

class DeviceFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    ASSERT_TRUE(site_.start_program(dir_, {kDevices, kChannelsPerDevice, "[LogFile]\nevent=1\n"}))
        << site_.program().output();
    ASSERT_TRUE(site_.start_farm(dir_, {"--ring-ms", "20", "--answer-ms", "50", "--restart-ms",
                                        std::to_string(kRestartMs), "--max-seconds", "150"}));
    std::vector<services_e2e::SiteChannel> channels;
    for (const ChannelAt& c : kChannels) channels.push_back({c.host, static_cast<uint16_t>(c.port), "", 0});
    ASSERT_TRUE(services_e2e::wait_channels_idle(dir_.path(), channels, 10000));
    ASSERT_TRUE(pbx_.open(kPbxHost, site_.sip_port()));
  }

  int last_routed() const {
    const std::vector<int> routed = routed_channels(site_.program().output());
    return routed.empty() ? 0 : routed.back();
  }

  // Calls one after the other until every channel has carried one: the
  // round-robin search hands each idle channel its turn.
  void expect_every_channel_takes_a_call(const std::string& tag) {
    std::set<int> used;
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(pbx_.whole_call(tag + std::to_string(k), kCallMs));
      used.insert(last_routed());
    }
    EXPECT_EQ(used, (std::set<int>{1, 2, 3, 4}));
  }

  // Every ended call's CDR line, exactly once, on the channel that carried
  // it; the farm's count of completed calls agrees.
  void expect_one_cdr_line_per_routed_call(const std::string& summary, int expected_calls) {
    std::map<std::pair<std::string, int>, int> routed;
    for (int n : routed_channels(site_.program().output())) {
      routed[{n <= kChannelsPerDevice ? "gw001" : "gw002", (n - 1) % kChannelsPerDevice + 1}]++;
    }
    const std::vector<std::string> lines = cdr_lines(dir_.path());
    EXPECT_EQ(static_cast<int>(lines.size()), expected_calls);
    EXPECT_EQ(cdr_lines_per_channel(lines), routed);
    EXPECT_EQ(summary_value(summary, "cdr_dropped"), 0) << summary;
  }

  e2e::TempDir dir_;
  FarmSite site_;
  PbxPhone pbx_;
};

TEST_F(DeviceFaultTest, SilentDeviceMidCallLosesItsChannelsToThePollerAndTheCallEndsWhenItComesBack) {
  PbxLeg held;
  ASSERT_TRUE(pbx_.establish("held-1", held, kCallMs));
  ASSERT_EQ(last_routed(), 1);
  const size_t seen1 = channel_lines(dir_.path(), kDevice1, 5060).size();
  const size_t seen2 = channel_lines(dir_.path(), kDevice1, 5062).size();
  ASSERT_EQ(site_.farm().command("silent 1"), "ok\n");

  // Both channels of the silent device, the one in the call too, show the
  // missed polls and take no new call.
  EXPECT_GE(wait_channel_state(dir_.path(), kDevice1, 5060, "-1-", seen1, kMissedPollWaitMs), 0);
  EXPECT_GE(wait_channel_state(dir_.path(), kDevice1, 5062, "-1-", seen2, kMissedPollWaitMs), 0);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(pbx_.whole_call("while-silent-" + std::to_string(k), kCallMs));
    EXPECT_GT(last_routed(), kChannelsPerDevice) << "a call went to the silent device";
  }
  // The held call's BYE reaches nobody while the device is silent.
  EXPECT_FALSE(pbx_.hang_up(held, 1500));

  const size_t before_wake = channel_lines(dir_.path(), kDevice1, 5062).size();
  ASSERT_EQ(site_.farm().command("wake 1"), "ok\n");
  // Awake, it reports where its channels stand: the idle one idle again, the
  // held call still up, so the PBX's repeated BYE ends it.
  EXPECT_GE(wait_channel_state(dir_.path(), kDevice1, 5062, "idle/1", before_wake, 3000), 0);
  EXPECT_TRUE(pbx_.hang_up(held, kCallMs));
  expect_every_channel_takes_a_call("after-wake-");

  const std::string summary = wait_cdr_settled(site_.farm(), 20000);
  EXPECT_EQ(summary_value(summary, "completed"), 7) << summary;
  expect_one_cdr_line_per_routed_call(summary, 7);
  EXPECT_EQ(site_.stop_program(), 0) << site_.program().output();
}

// A device names its restart by one of four states in its CDR report; each
// closes the interrupted call and writes its line.
class DeviceRestartTest : public DeviceFaultTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeviceRestartTest, RestartMidCallWritesTheInterruptedCallsCdrLineAndTheChannelsComeBack) {
  const std::string closing = GetParam();
  PbxLeg held;
  ASSERT_TRUE(pbx_.establish("held-1", held, kCallMs));
  ASSERT_EQ(last_routed(), 1);
  ASSERT_EQ(site_.farm().command("restart 1 " + closing), "ok\n");

  (void)wait_cdr_settled(site_.farm(), 20000);
  const std::vector<std::string> lines = cdr_lines(dir_.path());
  ASSERT_EQ(lines.size(), 1u);
  // Written while the record still held the state before the closing one:
  // answered, never ended.
  EXPECT_EQ(services_e2e::field_value(lines[0], "id"), "gw001");
  EXPECT_EQ(services_e2e::field_value(lines[0], "ch"), "1");
  EXPECT_EQ(services_e2e::field_value(lines[0], "state"), "LanListen");
  EXPECT_NE(services_e2e::field_value(lines[0], "tAnswer"), "");
  EXPECT_EQ(services_e2e::field_value(lines[0], "tEnd"), "");
  std::vector<std::string> raw;
  (void)services_e2e::read_lines_of(dir_.path() + "/cdr", ".raw", raw);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(services_e2e::field_value(raw.back(), "state"), closing);

  // The device's channels show the restart, then idle once it is up again,
  // and take calls; the interrupted call leaves no second line.
  for (int port : {5060, 5062}) {
    SCOPED_TRACE(port);
    const int reset = wait_channel_state(dir_.path(), kDevice1, port, "reset/0", 0, 3000);
    ASSERT_GE(reset, 0);
    EXPECT_GE(wait_channel_state(dir_.path(), kDevice1, port, "idle/1", reset + 1, kRestartMs + 3000), 0);
  }
  expect_every_channel_takes_a_call("after-restart-");
  const std::string after = wait_cdr_settled(site_.farm(), 20000);
  EXPECT_EQ(summary_value(after, "completed"), 4) << after;
  expect_one_cdr_line_per_routed_call(after, 5);
  EXPECT_EQ(site_.stop_program(), 0) << site_.program().output();
}

INSTANTIATE_TEST_SUITE_P(ClosingStates, DeviceRestartTest, ::testing::Values("Booting", "Initing", "Reset", "OFF"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace tenvarix::soak

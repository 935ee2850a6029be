// A device of a running farm dies while the PBX places calls: with
// [Poller] Mode 1 its channels are out in seconds at 1024 channels, and
// without the section the poller still asks every channel that took a call.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::e2e {
namespace {

const std::string kGwfarm = std::string(TENVARIX_BIN_DIR) + "/gwfarm";
constexpr int kChannelsPerDevice = 8;

// Every line of the event log files (log/).
std::vector<std::string> event_lines(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir((dir + "/log").c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string text = read_text_file(dir + "/log/" + e->d_name);
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  closedir(d);
  return out;
}

// The "host  port" of every channel whose state was once `state`.
std::set<std::string> channels_once(const std::string& dir, const std::string& state) {
  std::set<std::string> out;
  for (const std::string& line : event_lines(dir)) {
    if (line.find("  " + state + "  ") == std::string::npos) continue;
    // The row: time, number, mode, mobile number, host, port, sq, state, -r-.
    const size_t host = line.find("127.");
    if (host == std::string::npos) continue;
    const size_t port_end = line.find("  ", line.find("  ", host) + 2);
    out.insert(line.substr(host, port_end - host));
  }
  return out;
}

// The channel numbers of the " -> CH-%d" lines of a Log view text, in order.
std::vector<int> routed_channels(const std::string& log) {
  std::vector<int> out;
  for (size_t at = log.find(" -> CH-"); at != std::string::npos; at = log.find(" -> CH-", at + 1)) {
    out.push_back(atoi(log.c_str() + at + 7));
  }
  return out;
}

uint64_t farm_counter(const std::string& stats, const std::string& name) {
  const size_t at = stats.find(" " + name + "=");
  return at == std::string::npos ? 0 : std::stoull(stats.substr(at + name.size() + 2));
}

class DeviceDeathTest : public ::testing::Test {
 protected:
  void start(int devices, const std::string& poller_ini) {
    if (!tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    devices_ = devices;
    prefix_ = unique_loopback_prefix();
    std::vector<std::string> hosts;
    std::vector<uint16_t> ports;
    for (int i = 0; i < devices * kChannelsPerDevice; ++i) {
      hosts.push_back(host(i / kChannelsPerDevice + 1));
      ports.push_back(static_cast<uint16_t>(5060 + 2 * (i % kChannelsPerDevice)));
    }
    control_port_ = free_udp_port();
    ASSERT_TRUE(ctl_.open("127.0.0.1", 0));
    // The farm listens before the program's first questions go out.
    const std::string banner = "gwfarm: " + std::to_string(devices) + " devices";
    console_port_ = free_tcp_port();
    const std::string console = "[Console]\nActive=1\nIP=127.0.0.1\nPort=" + std::to_string(console_port_) + "\n";
    ASSERT_TRUE(tenvarix_.start(dir_, channel_ini(hosts, ports), "[LogFile]\nevent=1\n" + console + poller_ini, [&] {
      return farm_.start({kGwfarm, "--ini", dir_.file("tenvarix.ini"), "--control", std::to_string(control_port_),
                          "--answer-ms", "50", "--ring-ms", "20", "--max-seconds", "200"},
                         dir_.path(), dir_.file("gwfarm.txt")) &&
             wait_for_file_text(dir_.file("gwfarm.txt"), banner, 10000);
    })) << tenvarix_.log();
  }

  std::string host(int device) const { return prefix_ + std::to_string(device); }

  bool wait_all_idle(int timeout_ms) {
    const size_t want = static_cast<size_t>(devices_ * kChannelsPerDevice);
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      if (channels_once(dir_.path(), "idle/1").size() >= want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // sipp as the PBX: `calls` calls at 5 per second, each 500 ms long; those
  // sent to the dead device fail (given up after 4 s without an answer), so
  // its exit code is not looked at.
  void run_sipp(int calls) {
    Process sipp;
    const std::string pbx = "127.0.0.9";
    ASSERT_TRUE(sipp.start({sipp_binary(),
                            "-sn",
                            "uac",
                            "127.0.0.1:" + std::to_string(tenvarix_.sip_port()),
                            "-i",
                            pbx,
                            "-p",
                            std::to_string(free_udp_port(pbx.c_str())),
                            "-mp",
                            std::to_string(free_udp_port()),
                            "-s",
                            "5551234",
                            "-m",
                            std::to_string(calls),
                            "-r",
                            "5",
                            "-d",
                            "500",
                            "-recv_timeout",
                            "4000",
                            "-timeout",
                            "45s",
                            "-nostdin"},
                           dir_.path(), dir_.file("sipp.txt")));
    int code = -1;
    EXPECT_TRUE(sipp.wait_exit(60000, &code));
  }

  std::string command(const std::string& text) { return farm_command(ctl_, control_port_, text); }

  TempDir dir_;
  std::string prefix_;
  int devices_ = 0;
  TenvarixRun tenvarix_;
  Process farm_;
  UdpPeer ctl_;
  uint16_t control_port_ = 0;
  uint16_t console_port_ = 0;
};

TEST_F(DeviceDeathTest, ModeOneTakesADeadDeviceOutOfAThousandChannelsInSeconds) {
  start(128, "[Poller]\nMode=1\n");
  if (IsSkipped()) return;
  ASSERT_TRUE(wait_all_idle(15000)) << channels_once(dir_.path(), "idle/1").size() << " channels idle";
  // At rest: one question per device per DeviceSeconds (10 s).
  const uint64_t polls_before = farm_counter(command("stats"), "polls");
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const uint64_t polls_at_rest = farm_counter(command("stats"), "polls") - polls_before;
  EXPECT_LE(polls_at_rest, 2u * 128u);
  EXPECT_GE(polls_at_rest, 128u / 2);

  ASSERT_EQ(command("kill 3"), "ok\n");
  const size_t killed_at = tenvarix_.log().size();
  std::thread pbx([this] { run_sipp(75); });
  const std::string out_line = " device " + host(3) + " silent: 8 channels out";
  const bool out = wait_for_file_text(dir_.file("stdout.txt"), out_line, 10000 + 2 * 500 + 5000);
  pbx.join();
  ASSERT_TRUE(out) << tenvarix_.log().substr(killed_at);
  const std::string log = tenvarix_.log();
  const size_t out_at = log.find(out_line);
  // Device 3 carries channels 17 to 24: before it is out each took a call at
  // most (the call leaves it not idle); after, none.
  const auto on_dead = [](int ch) { return ch >= 17 && ch <= 24; };
  int before = 0;
  for (const int ch : routed_channels(log.substr(killed_at, out_at - killed_at))) before += on_dead(ch) ? 1 : 0;
  EXPECT_LE(before, 8);
  for (const int ch : routed_channels(log.substr(out_at))) EXPECT_FALSE(on_dead(ch)) << "CH-" << ch;
  EXPECT_EQ(channels_once(dir_.path(), "-1-").size(), 8u);
  EXPECT_EQ(log.find(" device " + host(3) + " back"), std::string::npos);
  const std::string metrics = http_get(console_port_, "/metrics");
  EXPECT_NE(metrics.find("tenvarix_device_up{device=\"" + host(3) + "\"} 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("tenvarix_device_up{device=\"" + host(4) + "\"} 1\n"), std::string::npos);
  EXPECT_EQ(count_occurrences(metrics, "tenvarix_device_up{"), 128);
  EXPECT_NE(metrics.find("\ntenvarix_poll_questions_total "), std::string::npos);
  EXPECT_NE(read_text_file(dir_.file("tenvarix.ini")).find("Mode=1\nDeviceSeconds=10\r\n"), std::string::npos);
}

TEST_F(DeviceDeathTest, WithoutTheSectionEveryChannelThatTookACallIsStillAsked) {
  start(2, "");
  if (IsSkipped()) return;
  ASSERT_TRUE(wait_all_idle(10000));
  ASSERT_EQ(command("kill 2"), "ok\n");
  run_sipp(40);
  // Each of device 2's channels that took a call shows -1- at its turn: a
  // steady step per channel, 3.6 s for each silent one.
  const std::set<std::string> took_call = channels_once(dir_.path(), "INVITE/2");
  std::set<std::string> dead_calls;
  for (const std::string& ch : took_call) {
    if (ch.rfind(host(2) + " ", 0) == 0) dead_calls.insert(ch);
  }
  ASSERT_FALSE(dead_calls.empty());
  bool all_asked = false;
  for (int waited = 0; waited < 60000 && !all_asked; waited += 500) {
    const std::set<std::string> missed = channels_once(dir_.path(), "-1-");
    all_asked = true;
    for (const std::string& ch : dead_calls) all_asked = all_asked && missed.count(ch) == 1;
    if (!all_asked) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(all_asked);
  for (const std::string& ch : channels_once(dir_.path(), "-1-")) EXPECT_EQ(ch.rfind(host(2) + " ", 0), 0u) << ch;
  // Nothing of the new poller shows.
  EXPECT_EQ(tenvarix_.log().find(" device "), std::string::npos);
  EXPECT_EQ(http_get(console_port_, "/metrics").find("tenvarix_device_up"), std::string::npos);
  EXPECT_EQ(read_text_file(dir_.file("tenvarix.ini")).find("Poller"), std::string::npos);
}

}  // namespace
}  // namespace tenvarix::e2e

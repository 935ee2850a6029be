/*
 * Gives SMS tests a private world: a scratch directory with its INI, fresh log and status views, a
 * fake tick, an empty channel and job table, and two real loopback sockets. SetUp opens the SIP
 * socket and a device socket on kernel-chosen ports, add_channel points a channel's report port at
 * the device socket, and next_datagram reads what arrives there. Tables, views, hooks and the SIP
 * socket are shared by the whole process, so SetUp resets them before each test.
 */
#include "sms_test_env.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "common/app_paths.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/config_store.h"
#include "common/views.h"
#include "sms/sms_channel_pick.h"
#include "sms/sms_job_table.h"

namespace tenvarix::sms::test {

// Atomic because the relay thread advances it through fake_sleep while the test thread sets it.
std::atomic<uint32_t> SmsTestEnv::tick_{0};

// The relay thread's 20 ms pause moves the fake tick on; a short real pause
// keeps its loop from spinning.
void SmsTestEnv::fake_sleep(uint32_t ms) {
  tick_.fetch_add(ms);
  usleep(200);
}

void SmsTestEnv::SetUp() {
  char pattern[] = "/tmp/tenvarix_sms_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  { std::ofstream(dir_ + "/tenvarix.ini", std::ios::binary) << ini_text(); }
  common::app_paths_init((dir_ + "/tenvarix").c_str());
  common::config_bind(common::app_paths().ini_path);
  common::views_reset_for_test();
  common::view_build(common::ViewId::kLog);
  common::view_build(common::ViewId::kStatus);

  // Equals kStart in sms_relay_test.cc; tests that never call set_tick queue their jobs at this
  // tick.
  tick_.store(100000);
  // Static, so the pointer handed over stays valid after SetUp returns.
  static const common::ClockHooks hooks{&SmsTestEnv::fake_tick, nullptr, &SmsTestEnv::fake_sleep};
  common::set_clock_hooks(&hooks);

  channels::channel_table_reset_for_test();
  channels::set_channel_count(0);
  sms_clear_jobs();
  sms_jobs_reset_for_test();
  sms_picks_reset_for_test();

  common::UdpSocket& sip = channels::sip_socket();
  sip.close();
  ASSERT_TRUE(sip.open());
  ASSERT_TRUE(sip.bind("127.0.0.1", 0));
  channels::server_state().store(channels::kServerRunning, std::memory_order_release);

  ASSERT_TRUE(device_.open());
  ASSERT_TRUE(device_.bind(kDeviceHost, 0));
  common::SockAddr bound{};
  socklen_t length = sizeof bound;
  // Bound to port 0, the socket got a free port from the kernel; getsockname reads back which one.
  ASSERT_EQ(getsockname(device_.fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  device_port_ = ntohs(bound.sin_port);
}

void SmsTestEnv::TearDown() {
  // Leaves the running state before closing the socket, the reverse of SetUp's order.
  channels::server_state().store(channels::kServerStarting);
  channels::sip_socket().close();
  common::set_clock_hooks(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void SmsTestEnv::add_channel(int index, int mobile_mode, const char* number, int device_channel) {
  // Only ever grows the count, so adding index 0 after index 3 keeps four channels.
  if (channels::channel_count() <= index) channels::set_channel_count(index + 1);
  channels::ChannelRecord& ch = channels::channel_record(index);
  {
    std::lock_guard<std::mutex> hold(ch.lock);
    common::str_copy(ch.device_host, kDeviceHost);
    common::str_copy(ch.device_port_text, "5060");
    common::str_copy(ch.mobile_number, number);
  }
  // A failed ASSERT returns from add_channel only; the channel is then never marked idle and the
  // calling test runs on.
  ASSERT_TRUE(channels::resolve_device_addr(index, nullptr));
  ch.mobile_mode.store(mobile_mode);
  ch.device_channel.store(device_channel);
  ch.report_port.store(device_port_);
  ch.idle.store(1);
}

void SmsTestEnv::set_idle(int index, bool idle) { channels::channel_record(index).idle.store(idle); }

std::string SmsTestEnv::next_datagram(int wait_ms) {
  pollfd p{device_.fd(), POLLIN, 0};
  // Time-out (0) and error (-1) both yield "". A wait_ms of 0 just checks what has already
  // arrived.
  if (poll(&p, 1, wait_ms) != 1) return "";
  char buf[2048];
  common::SockAddr from{};
  const int n = device_.receive(buf, sizeof buf, &from);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

common::SockAddr SmsTestEnv::device_addr() const {
  common::SockAddr addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(device_port_);
  inet_pton(AF_INET, kDeviceHost, &addr.sin_addr);
  return addr;
}

std::string SmsTestEnv::invite_to(const std::string& user) {
  return "INVITE sip:" + user +
         "@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.3.1:5060;branch=z9hG4bK-1\r\n"
         "From: <sip:pbx@127.0.3.1>;tag=1\r\n"
         "To: <sip:" +
         user +
         "@127.0.0.1>\r\n"
         "Call-ID: sms-1@127.0.3.1\r\n\r\n";
}

bool SmsTestEnv::log_has(const std::string& text) {
  for (int row = 0; row < common::view_row_count(common::ViewId::kLog); ++row) {
    // The whole cell must match; a row that merely contains the text does not count.
    if (common::view_cell(common::ViewId::kLog, row, 2) == text) return true;
  }
  return false;
}

}  // namespace tenvarix::sms::test

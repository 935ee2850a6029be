#include "device_test_env.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <mutex>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/views.h"
#include "devices/device_health.h"
#include "devices/device_report.h"
#include "devices/message_request.h"
#include "devices/status_summary.h"

namespace tenvarix::devices::test {

// Port 0 lets the system choose a free port, which bound_port reads back. The checks are EXPECT
// because gtest's ASSERT macros work only in functions returning void.
common::UdpSocket bind_loopback(const char* ip) {
  common::UdpSocket socket;
  EXPECT_TRUE(socket.open());
  EXPECT_TRUE(socket.bind(ip, 0)) << ip;
  return socket;
}

uint16_t bound_port(const common::UdpSocket& socket) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

common::SockAddr DeviceFarmTest::sip_addr() {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(channels::sip_socket().fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  return addr;
}

void DeviceFarmTest::SetUp() {
  common::set_clock_hooks(nullptr);
  channels::channel_table_reset_for_test();
  channels::set_channel_count(0);
  common::views_reset_for_test();
  common::view_build(common::ViewId::kStatus);
  status_summary_reset_for_test();
  message_cseq_reset_for_test();
  // The SIP socket is global and is opened only by the first test that gets here; later tests
  // reuse it with the same port.
  if (!channels::sip_socket().valid()) {
    ASSERT_TRUE(channels::sip_socket().open());
    ASSERT_TRUE(channels::sip_socket().bind("127.0.0.1", 0));
  }
  // As the socket outlives a test, datagrams left by the previous one are thrown away here, or the
  // next test would count them as its own.
  drain(channels::sip_socket(), 0);
  channels::server_state().store(channels::kServerRunning);

  notify_receiver_ = bind_loopback("127.0.32.1");
  channels::SiteConfig& config = channels::site_config();
  common::str_copy(config.uri_host_ql, "127.0.0.1:5060");
  config.poll_protocol = 0;
  config.notify_active = false;
  config.notify_addr = common::SockAddr{};
}

void DeviceFarmTest::TearDown() {
  // Hooks set by a test may reach back into its fixture, so they are removed before that object
  // goes away.
  common::set_clock_hooks(nullptr);
  channels::site_config().notify_active = false;
  channels::set_channel_count(0);
}

void DeviceFarmTest::add_channels(int count) {
  // devices_ has room for kMaxTestChannels sockets, and the loop below indexes it by channel.
  ASSERT_LE(count, kMaxTestChannels);
  channels::set_channel_count(count);
  for (int i = 0; i < count; ++i) {
    char host[32];
    std::snprintf(host, sizeof host, "127.0.31.%d", i + 1);
    devices_[i] = bind_loopback(host);
    char number[16];
    std::snprintf(number, sizeof number, " %d", i + 1);
    common::view_put_row(common::ViewId::kStatus, i, {number, "0", "", host, "", "-", "-s-", "-r-"});
    channels::ChannelRecord& record = channels::channel_record(i);
    // Held while both the host and the port text are written, so the two change together.
    std::lock_guard<std::mutex> guard(record.lock);
    common::str_copy(record.device_host, host);
    std::snprintf(record.device_port_text, sizeof record.device_port_text, "%u",
                  static_cast<unsigned>(bound_port(devices_[i])));
  }
}

void DeviceFarmTest::set_device_host(int index, const char* host) {
  channels::ChannelRecord& record = channels::channel_record(index);
  std::lock_guard<std::mutex> guard(record.lock);
  common::str_copy(record.device_host, host);
}

void DeviceFarmTest::send_to_sip(const common::UdpSocket& socket, const std::string& text) {
  ASSERT_EQ(socket.send_to(text.data(), text.size(), sip_addr()), static_cast<int>(text.size()));
}

void DeviceFarmTest::send_from_device(int index, const std::string& text) { send_to_sip(devices_[index], text); }

std::vector<Datagram> DeviceFarmTest::drain(common::UdpSocket& socket, int wait_ms) {
  std::vector<Datagram> out;
  pollfd pfd{socket.fd(), POLLIN, 0};
  // Loopback delivers within the sender's sendto, so only the first datagram
  // is waited for.
  for (int wait = wait_ms; poll(&pfd, 1, wait) == 1; wait = 0) {
    // At most 2048 bytes are asked for per datagram.
    char buf[2049];
    Datagram d;
    const int n = socket.receive(buf, sizeof buf - 1, &d.from);
    // Only a negative result ends the loop; an empty datagram gives 0 and is kept with empty text.
    if (n < 0) break;
    d.text.assign(buf, static_cast<size_t>(n));
    out.push_back(std::move(d));
  }
  return out;
}

int DeviceFarmTest::deliver_reports(int wait_ms) {
  const std::vector<Datagram> reports = drain(channels::sip_socket(), wait_ms);
  // As the SIP server loop: every datagram is first a sign of its host's
  // life (the call path's seam), then dispatched.
  for (const Datagram& d : reports) {
    note_device_datagram(d.from);
    handle_device_report(d.text.c_str(), d.from);
  }
  return static_cast<int>(reports.size());
}

std::string DeviceFarmTest::state_of(int index) const {
  char state[channels::kStateTextMax + 2];
  channels::channel_copy_state_text(index, state, sizeof state);
  return state;
}

}  // namespace tenvarix::devices::test

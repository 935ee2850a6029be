// A loopback stand-in for a gateway farm: the SIP socket on 127.0.0.1, one
// UDP socket per channel's device on its own 127.0.31.x host, and a notify
// receiver. The channel table is filled through its own record fields.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/udp_socket.h"

namespace tenvarix::devices::test {

constexpr int kMaxTestChannels = 8;

struct Datagram {
  std::string text;
  common::SockAddr from{};
};

class DeviceFarmTest : public ::testing::Test {
 protected:
  // Table, views, counts, sequence number and clock hooks back to a clean
  // start; the SIP socket stays open across tests.
  void SetUp() override;
  void TearDown() override;

  // Configures `count` channels, each with a device socket of its own.
  void add_channels(int count);
  // Replaces a channel's device host text (after add_channels).
  void set_device_host(int index, const char* host);

  // A datagram from device i (or from `socket`) to the SIP socket.
  void send_from_device(int index, const std::string& text);
  static void send_to_sip(const common::UdpSocket& socket, const std::string& text);
  // Waits up to wait_ms for a first datagram and returns all that came.
  static std::vector<Datagram> drain(common::UdpSocket& socket, int wait_ms);
  // Every datagram waiting on the SIP socket goes to handle_device_report.
  static int deliver_reports(int wait_ms);

  std::string state_of(int index) const;
  static common::SockAddr sip_addr();

  common::UdpSocket devices_[kMaxTestChannels];
  common::UdpSocket notify_receiver_;
};

// A socket bound to ip on an ephemeral port; fails the test when it cannot.
common::UdpSocket bind_loopback(const char* ip);
uint16_t bound_port(const common::UdpSocket& socket);

}  // namespace tenvarix::devices::test

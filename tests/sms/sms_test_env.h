// A program directory with its INI, a channel table of loopback devices, the
// SIP socket open on 127.0.0.1 and a device socket on 127.0.1.1 that receives
// the job datagrams. The tick count is a fake that tests move by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "common/udp_socket.h"

namespace tenvarix::sms::test {

constexpr char kDeviceHost[] = "127.0.1.1";

class SmsTestEnv : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  virtual std::string ini_text() const { return "[My]\r\nIP=127.0.0.1\r\n"; }

  // Channel at index on the device host; its reports come from the device
  // socket's port.
  void add_channel(int index, int mobile_mode, const char* number, int device_channel = 1);
  void set_idle(int index, bool idle);

  // The next job datagram at the device socket, "" when none within wait_ms.
  std::string next_datagram(int wait_ms = 2000);
  common::SockAddr device_addr() const;

  static void set_tick(uint32_t ms) { tick_.store(ms); }
  static std::string invite_to(const std::string& user);
  static bool log_has(const std::string& text);

  std::string dir_;
  common::UdpSocket device_;
  uint16_t device_port_ = 0;

 private:
  static uint32_t fake_tick() { return tick_.load(); }
  static void fake_sleep(uint32_t ms);
  static std::atomic<uint32_t> tick_;
};

}  // namespace tenvarix::sms::test

// Fixtures of the STUN tests: the Log view as a list of messages, a scratch
// INI bound to the settings store, loopback peers, and the server thread body
// run in-process against the injected own address 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/config_store.h"
#include "common/test_support.h"
#include "common/udp_socket.h"
#include "common/views.h"
#include "common/worker_thread.h"
#include "stun/stun_server.h"
#include "stun/stun_settings.h"
#include "stun_bytes.h"

namespace tenvarix::stun::test {

constexpr int kLogMessageColumn = 2;
constexpr int kReplyWaitMs = 1000;  // loopback answers come in microseconds

inline std::vector<std::string> log_messages() {
  std::vector<std::string> messages;
  for (const auto& row : common::view_changes_since(common::ViewId::kLog, 0).rows) {
    messages.push_back(row.cells.size() > kLogMessageColumn ? row.cells[kLogMessageColumn] : "");
  }
  return messages;
}

inline bool log_contains(const std::string& message) {
  for (const std::string& m : log_messages()) {
    if (m == message) return true;
  }
  return false;
}

// Ports of this test process: spread by pid so that parallel test programs
// in one namespace do not collide; each call hands out a fresh pair.
inline uint16_t next_port_pair() {
  static uint16_t next = static_cast<uint16_t>(20000 + (getpid() % 2000) * 16);
  const uint16_t port = next;
  next = static_cast<uint16_t>(next + 2);
  return port;
}

using common::testing::ScratchIni;

inline common::SockAddr loopback(const char* ip, uint16_t port) {
  common::SockAddr addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, ip, &addr.sin_addr);
  return addr;
}

// A UDP peer bound to a loopback address and a port (0 = any free one).
class Peer {
 public:
  explicit Peer(const char* ip = "127.0.0.1", uint16_t port = 0) {
    EXPECT_TRUE(socket_.open());
    EXPECT_TRUE(socket_.bind(ip, port));
    socklen_t size = sizeof self_;
    getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&self_), &size);
  }
  uint16_t port() const { return ntohs(self_.sin_port); }
  uint32_t ip() const { return ntohl(self_.sin_addr.s_addr); }
  void send(const Bytes& data, const common::SockAddr& to) const {
    ASSERT_EQ(socket_.send_to(data.data(), data.size(), to), static_cast<int>(data.size()));
  }
  // One datagram and its source; false when none came within wait_ms.
  bool receive(Bytes& data, common::SockAddr& from, int wait_ms = kReplyWaitMs) {
    const common::UdpSocket* sockets[1] = {&socket_};
    if (common::wait_readable(sockets, 1, wait_ms) != 0) return false;
    uint8_t buffer[4096];
    const int n = socket_.receive(buffer, sizeof buffer, &from);
    if (n < 0) return false;
    data.assign(buffer, buffer + n);
    return true;
  }

 private:
  common::UdpSocket socket_;
  common::SockAddr self_{};
};

inline const char* loopback_own_ip() { return "127.0.0.1"; }

// The STUN thread body on a thread of the test, with [Stun] Port1/Port2 (and
// any further INI lines) and the own address 127.0.0.1.
class StunServerRunner {
 public:
  StunServerRunner(uint16_t port1, uint16_t port2, const std::string& extra_stun_lines = "")
      : ini_("[My]\r\nIP=127.0.0.1\r\n[Stun]\r\nPort1=" + std::to_string(port1) + "\r\nPort2=" + std::to_string(port2) +
             "\r\n" + extra_stun_lines) {
    stun_set_own_ip_source(loopback_own_ip);
    worker_.name = "STUN";
    worker_.run_state.store(common::kRunning);
    thread_ = std::thread([this] {
      stun_server_run(worker_);
      returned_.store(true);
    });
  }
  ~StunServerRunner() { stop(); }
  StunServerRunner(const StunServerRunner&) = delete;
  StunServerRunner& operator=(const StunServerRunner&) = delete;

  // True once the server logged its start; false when the body returned
  // without starting or 2 s passed.
  bool wait_started() const {
    for (int i = 0; i < 400; ++i) {
      for (const std::string& m : log_messages()) {
        if (m.rfind("Start STUN server", 0) == 0) return true;
      }
      if (returned_.load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool returned() const { return returned_.load(); }
  void stop() {
    if (!thread_.joinable()) return;
    worker_.run_state.store(common::kStopRequested);
    thread_.join();
    stun_set_own_ip_source(nullptr);
  }

 private:
  ScratchIni ini_;
  common::WorkerThread worker_;
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

}  // namespace tenvarix::stun::test

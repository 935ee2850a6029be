// Fixtures of the routing tests: a scratch program directory with its own
// INI file (loopback addresses only), the views and the channel table reset,
// a clock that moves only when the test moves it, and loopback UDP peers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/udp_socket.h"

namespace tenvarix::routing::test {

// A tick and wall clock under the test's control.
struct ManualClock {
  static inline std::atomic<uint32_t> tick{1000};
  static uint32_t tick_ms() { return tick.load(); }
  static int64_t utc_ms() { return 1700000000000LL + tick.load(); }
  static void sleep_ms(uint32_t ms) { tick += ms; }
  static constexpr common::ClockHooks kHooks{tick_ms, utc_ms, sleep_ms};
};

// Fresh program directory, INI text written before anything reads it, views
// built, event log and SIP trace switched on, channel table zeroed.
class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Empties the views and builds the Log, Status and Set views again.
  static void reset_views();
  // Writes the INI file and binds the settings store to it.
  void write_ini(const std::string& text);
  std::string read_ini() const;
  // Every file's text under log/ or sip/ of the program directory, joined.
  std::string log_files() const;
  std::string trace_files() const;

  // The Event cells of the Log view, in order.
  std::vector<std::string> log_messages() const;
  bool logged(const std::string& message) const;
  // Rows of the Set view as "label|item|data".
  std::vector<std::string> set_rows() const;

  // A routing site of `count` voice channels on 127.0.2.1..: channel i's
  // device is 127.0.2.(i+1):<device_port>, its state idle, its address built.
  void make_idle_channels(int count, uint16_t device_port);
  // The hosts the system names itself by: 127.0.0.1:5060 towards the PBX
  // side ([My] SipURIex), 127.0.0.1:5061 towards the devices (SipURIql),
  // so that a case can tell which side's name a message got.
  static void use_own_hosts();

  std::string dir_;
};

// A loopback UDP peer bound to host:port (port 0: any free port).
class Peer {
 public:
  explicit Peer(const char* host, uint16_t port = 0);
  uint16_t port() const;
  common::SockAddr addr() const { return addr_; }
  void send(const std::string& text, const common::SockAddr& to) const;
  // One datagram within timeout_ms, "" on time-out.
  std::string receive(int timeout_ms = 1000, common::SockAddr* from = nullptr);

 private:
  common::UdpSocket socket_;
  common::SockAddr addr_{};
};

// True inside a loopback-only namespace: there a failed host lookup sends
// nothing anywhere, so tests of lookup failures run only then.
bool loopback_only_network();
#define TENVARIX_NEED_NETJAIL()                                                    \
  do {                                                                             \
    if (!::tenvarix::routing::test::loopback_only_network())                       \
      GTEST_SKIP() << "host lookups of unknown names run only inside the netjail"; \
  } while (0)

common::SockAddr loopback_addr(const char* host, uint16_t port);

// A SIP text with CR LF line ends from lines joined by "\r\n", ended by the
// empty line.
std::string sip_text(std::initializer_list<const char*> lines);
// An INVITE from the PBX at 127.0.1.1:5080 with the given Call-ID.
std::string invite_text(const std::string& call_id, const char* user = "100");

}  // namespace tenvarix::routing::test

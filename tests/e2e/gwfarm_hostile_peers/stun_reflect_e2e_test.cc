// STUN requests whose RESPONSE-ADDRESS names a third host: the answer (88
// bytes for a 32-byte request) goes there, naming the requester in
// REFLECTED-FROM, but only [Stun] ReflectPerSecond of them a second in all,
// so that the server cannot be used to flood someone else.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_hostile_peers/robust_run.h"

namespace tenvarix::robustness {
namespace {

constexpr size_t kHeaderSize = 20;  // RFC 3489 §11.1
constexpr uint16_t kResponseAddress = 0x0002;
constexpr uint16_t kReflectedFrom = 0x000B;
constexpr int kSilenceMs = 300;

void put16(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

// A Binding Request carrying RESPONSE-ADDRESS host:port, transaction `n`.
std::string reflect_request(const std::string& host, uint16_t port, int n) {
  std::string m;
  put16(m, 0x0001);
  put16(m, 12);
  for (size_t i = 0; i < 16; ++i) m += static_cast<char>(n + static_cast<int>(i));
  put16(m, kResponseAddress);
  put16(m, 8);
  m += '\0';
  m += '\x01';
  put16(m, port);
  in_addr addr{};
  inet_pton(AF_INET, host.c_str(), &addr);
  m.append(reinterpret_cast<const char*>(&addr.s_addr), 4);
  return m;
}

// The REFLECTED-FROM of a response as "host:port", or empty.
std::string reflected_from(const std::string& response) {
  for (size_t at = kHeaderSize; at + 4 <= response.size();) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(response[i]); };
    const uint16_t type = static_cast<uint16_t>(byte(at) << 8 | byte(at + 1));
    const uint16_t length = static_cast<uint16_t>(byte(at + 2) << 8 | byte(at + 3));
    if (type == kReflectedFrom && length == 8 && at + 12 <= response.size()) {
      return std::to_string(byte(at + 8)) + "." + std::to_string(byte(at + 9)) + "." + std::to_string(byte(at + 10)) +
             "." + std::to_string(byte(at + 11)) + ":" + std::to_string(byte(at + 6) << 8 | byte(at + 7));
    }
    at += 4u + length;
  }
  return {};
}

class StunReflectE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    victim_.open(run_.device_host().substr(0, run_.device_host().size() - 1) + "5", 0);
  }
  void start() { ASSERT_TRUE(run_.start({Service::kStun1})) << run_.log(); }

  // Sends `count` requests from the PBX's socket, each asking for its answer
  // at `to_host`:`to_port`, without waiting; then waits until the server has
  // answered a plain request sent after them.
  void send_burst(int count, const std::string& to_host, uint16_t to_port) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(run_.pbx().send(reflect_request(to_host, to_port, i), "127.0.0.1", run_.ports().stun1));
    }
    ASSERT_TRUE(run_.stun_answers(Service::kStun1)) << run_.log();
  }
  // Datagrams that reached `peer`; each must name the PBX as its requester.
  int received(e2e::UdpPeer& peer) {
    int n = 0;
    std::string text;
    const std::string requester = run_.pbx().host() + ":" + std::to_string(run_.pbx().port());
    while (peer.receive(text, nullptr, n == 0 ? kSilenceMs : 0)) {
      EXPECT_EQ(reflected_from(text), requester);
      ++n;
    }
    return n;
  }
  std::string drop_line() const { return "STUN: answer to " + victim_.host() + ":" + std::to_string(victim_.port()); }

  RobustRun run_{1};
  e2e::UdpPeer victim_;
};

TEST_F(StunReflectE2eTest, ByDefaultTwentyASecondInAllTheRestDroppedWithOneLineASecond) {
  start();
  EXPECT_NE(run_.ini().find("ReflectPerSecond=20"), std::string::npos) << run_.ini();
  constexpr int kBurst = 100;
  const auto began = std::chrono::steady_clock::now();
  send_burst(kBurst, victim_.host(), victim_.port());
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  const int got = received(victim_);
  // The burst may straddle the turn of a second: at most one more second's worth.
  EXPECT_GE(got, 20);
  EXPECT_LE(got, 20 * (seconds + 2));
  const int lines = run_.log_count(drop_line());
  EXPECT_GE(lines, 1) << run_.log();
  EXPECT_LE(lines, seconds + 2) << run_.log();
  // The requesters' own answers are not bounded.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(run_.stun_answers(Service::kStun1));
}

TEST_F(StunReflectE2eTest, ZeroSendsNoneElsewhereButStillAnswersTheRequesterItself) {
  run_.add_stun_lines("ReflectPerSecond=0\n");
  start();
  send_burst(10, victim_.host(), victim_.port());
  EXPECT_EQ(received(victim_), 0);
  EXPECT_GE(run_.log_count(drop_line()), 1) << run_.log();
  // A RESPONSE-ADDRESS that names the requester's own address is no reflection.
  send_burst(5, run_.pbx().host(), run_.pbx().port());
  int own = 0;
  std::string text;
  while (run_.pbx().receive(text, nullptr, own == 0 ? kSilenceMs : 0)) ++own;
  EXPECT_EQ(own, 5);
}

}  // namespace
}  // namespace tenvarix::robustness

// A flood of Binding Requests from one source address: each answer would go
// back to that address, which a forger picks, at 2.5 to 4 times the request's
// size. [Stun] PerSourcePerSecond (default 50) of them a second go out to any
// one address; the rest are dropped, counted and logged once a second, and
// everybody else is answered as before.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_hostile_peers/robust_run.h"

namespace tenvarix::robustness {
namespace {

constexpr size_t kHeaderSize = 20;  // RFC 3489 §11.1
constexpr int kFloodRequests = 84000;
constexpr int kFloodMs = 5000;
constexpr int kDefaultBound = 50;

// A Binding Request without attributes, transaction `n`.
std::string binding_request(int n) {
  std::string m(kHeaderSize, '\0');
  m[1] = 0x01;
  for (size_t i = 4; i < kHeaderSize; ++i) m[i] = static_cast<char>((n >> (8 * (i % 4))) + static_cast<int>(i));
  return m;
}

// The answers that reach `peer` until none has come for `gap_ms` (0: only
// what is already queued).
int drain(const e2e::UdpPeer& peer, int gap_ms = 0) {
  int n = 0;
  std::string text;
  while (peer.receive(text, nullptr, gap_ms)) ++n;
  return n;
}

class StunFloodE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    run_.enable_console();
  }
  void start() { ASSERT_TRUE(run_.start({Service::kStun1})) << run_.log(); }

  // Sends kFloodRequests from the PBX's socket, evenly over kFloodMs, taking
  // in the answers as they come; returns how many came.
  int flood() {
    const auto began = std::chrono::steady_clock::now();
    int answers = 0;
    for (int sent = 0; sent < kFloodRequests;) {
      const auto due =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count() *
          kFloodRequests / kFloodMs;
      while (sent < kFloodRequests && sent <= due) {
        EXPECT_TRUE(run_.pbx().send(binding_request(sent), "127.0.0.1", run_.ports().stun1));
        ++sent;
      }
      answers += drain(run_.pbx());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The server has answered a later request of another address: it has
    // seen every datagram of the flood that the kernel kept for it.
    EXPECT_TRUE(run_.stun_answers(Service::kStun1));
    return answers + drain(run_.pbx(), 300);
  }

  RobustRun run_{1};
};

TEST_F(StunFloodE2eTest, EightyFourThousandFromOneSourceInFiveSecondsGetFiftyASecond) {
  start();
  EXPECT_NE(run_.ini().find("PerSourcePerSecond=50"), std::string::npos) << run_.ini();
  const auto began = std::chrono::steady_clock::now();
  const int answers = flood();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  EXPECT_GE(answers, kDefaultBound);
  // Each second's window from its first answer: at most one more than the
  // seconds the flood lasted.
  EXPECT_LE(answers, kDefaultBound * (seconds + 1)) << seconds << " s";

  const long seen = run_.metric("tenvarix_datagrams_total{service=\"stun\"}");
  const long dropped = run_.metric("tenvarix_stun_answers_dropped_total");
  EXPECT_GT(seen, kFloodRequests / 2) << "the flood reached the server";
  // Every request the server saw was answered or counted, the probes aside.
  const long probes = 1;
  EXPECT_EQ(dropped + answers + probes, seen);
  const std::string drop_line = "STUN: answers to " + run_.pbx().host() + ":" + std::to_string(run_.pbx().port()) +
                                " dropped (PerSourcePerSecond 50)";
  const int lines = run_.log_count(drop_line);
  EXPECT_GE(lines, 1) << run_.log();
  EXPECT_LE(lines, seconds + 2);

  // A second later the flooding address is answered again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(run_.pbx().send(binding_request(-1), "127.0.0.1", run_.ports().stun1));
  EXPECT_EQ(drain(run_.pbx(), 500), 1);
}

// A client that asks as clients do (here 40 times within a second, the
// bound's own default left in place) gets every answer, and none is counted.
TEST_F(StunFloodE2eTest, ClientsUnderTheBoundGetEveryAnswer) {
  start();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(run_.stun_answers(Service::kStun1)) << i;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(run_.pbx().send(binding_request(i), "127.0.0.1", run_.ports().stun2));
  }
  EXPECT_EQ(drain(run_.pbx(), 500), 40);
  EXPECT_EQ(run_.metric("tenvarix_stun_answers_dropped_total"), 0);
  EXPECT_EQ(run_.log_count("dropped (PerSourcePerSecond"), 0);
}

TEST_F(StunFloodE2eTest, ZeroLiftsTheBound) {
  run_.add_stun_lines("PerSourcePerSecond=0\n");
  start();
  // Rounds of 100 within a second: more than the default bound, fewer than
  // the sockets' buffers hold.
  int answers = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(run_.pbx().send(binding_request(100 * round + i), "127.0.0.1", run_.ports().stun1));
    }
    answers += drain(run_.pbx(), 200);
  }
  EXPECT_EQ(answers, 300);
  EXPECT_EQ(run_.metric("tenvarix_stun_answers_dropped_total"), 0);
}

}  // namespace
}  // namespace tenvarix::robustness

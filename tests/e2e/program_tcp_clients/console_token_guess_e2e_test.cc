// Token guessers against the running program: the console needs a token
// (behind a PublicUrl), and 64 clients of one address send wrong bearer
// tokens as fast as they are answered. Each check of a token costs a key
// derivation of 100 000 rounds, so the guessing address is held back as a
// wrong login is (429, no check made) and only two checks run at a time,
// while the right token from another address keeps working throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/tcp_client.h"
#include "e2e/e2e_fixture.h"

namespace tenvarix::console {
namespace {

constexpr int kGuessers = 64;
constexpr auto kGuessFor = std::chrono::seconds(3);
constexpr int kAnswerMs = 5000;
constexpr char kToken[] = "Guess-me-not-42";

int bearer_get(const std::string& from, uint16_t port, const std::string& token) {
  return testing::http_get(from, port, "/metrics", kAnswerMs, nullptr, "Authorization: Bearer " + token + "\r\n");
}

class ConsoleTokenGuessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix not built";
    console_port_ = e2e::free_tcp_port();
    const std::string device = e2e::unique_loopback_prefix() + "1";
    // A PublicUrl makes even a loopback console ask for the token.
    ASSERT_TRUE(run_.start(dir_, e2e::channel_ini({device}, {e2e::free_udp_port(device.c_str())}),
                           "[Console]\nPort=" + std::to_string(console_port_) +
                               "\nPublicUrl=https://console.test/\nMaxPerHost=128\nToken=" + kToken + "\n"))
        << run_.log();
    ASSERT_TRUE(e2e::wait_for_file_text(dir_.file("stdout.txt"),
                                        "Start Console (port " + std::to_string(console_port_) + ")", 5000))
        << run_.log();
    const std::string prefix = e2e::unique_loopback_prefix();
    guesser_ = prefix + "66";
    operator_ = prefix + "7";
  }

  e2e::TempDir dir_;
  e2e::TenvarixRun run_;
  uint16_t console_port_ = 0;
  std::string guesser_;
  std::string operator_;
};

TEST_F(ConsoleTokenGuessTest, SixtyFourGuessersOfOneAddressAreHeldBackAndTheRightTokenStillWorks) {
  // The guessing address has been refused a login before.
  ASSERT_EQ(bearer_get(guesser_, console_port_, "wrong-0"), 401);
  std::atomic<int> wrong{0}, throttled{0}, busy{0}, other{0};
  std::atomic<bool> guessing{true};
  std::vector<std::thread> guessers;
  for (int g = 0; g < kGuessers; ++g) {
    guessers.emplace_back([&, g] {
      for (int n = 0; guessing.load(); ++n) {
        const int status = bearer_get(guesser_, console_port_, "wrong-" + std::to_string(g) + "-" + std::to_string(n));
        (status == 401 ? wrong : status == 429 ? throttled : status == 503 ? busy : other)++;
      }
    });
  }
  const auto end = std::chrono::steady_clock::now() + kGuessFor;
  int operator_reads = 0;
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_EQ(bearer_get(operator_, console_port_, kToken), 200) << operator_reads;
    ++operator_reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  guessing = false;
  for (std::thread& t : guessers) t.join();

  const int total = wrong + throttled + busy + other;
  SCOPED_TRACE("401 " + std::to_string(wrong) + ", 429 " + std::to_string(throttled) + ", 503 " + std::to_string(busy) +
               ", other " + std::to_string(other) + " of " + std::to_string(total));
  RecordProperty("answers", "401 " + std::to_string(wrong) + ", 429 " + std::to_string(throttled) + ", 503 " +
                                std::to_string(busy) + " of " + std::to_string(total));
  EXPECT_EQ(other, 0);
  EXPECT_GT(throttled, kGuessers) << "the guessers were answered, and held back";
  // Only a wrong token's check answers 401. The address waits 1, 2, 4 s
  // after its second, third, fourth failure, and at most two checks of it
  // can be under way when one fails: some eight checks in 3 s, where
  // without the bound every request was one.
  EXPECT_LE(wrong, 12);
  EXPECT_GE(operator_reads, 8);
  // The right token from the guessing address waits like a wrong one, and
  // is not even looked at.
  EXPECT_EQ(bearer_get(guesser_, console_port_, kToken), 429);
  // A login of the guessing address is held back as well: one throttle.
  EXPECT_EQ(testing::http_get(operator_, console_port_, "/metrics", kAnswerMs), 401) << "no token, no answer";
}

}  // namespace
}  // namespace tenvarix::console

// Slow clients against the running program: 200 connections that trickle
// their request heads a byte at a time, from one address or from 200, while
// an operator loads the page and a scraper reads /metrics.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/tcp_client.h"
#include "e2e/e2e_fixture.h"

namespace tenvarix::console {
namespace {

using testing::TcpClient;

constexpr int kSlowClients = 200;
constexpr int kDefaultMaxPerHost = 32;
constexpr auto kTrickleFor = std::chrono::seconds(3);  // well inside the default RequestSeconds of 10
constexpr auto kTrickleStep = std::chrono::milliseconds(200);
constexpr int kAnswerMs = 2000;

class ConsoleSlowClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix not built";
    console_port_ = e2e::free_tcp_port();
    const std::string device = e2e::unique_loopback_prefix() + "1";
    ASSERT_TRUE(run_.start(dir_, e2e::channel_ini({device}, {e2e::free_udp_port(device.c_str())}),
                           "[Console]\nPort=" + std::to_string(console_port_) + "\n"))
        << run_.log();
    ASSERT_TRUE(e2e::wait_for_file_text(dir_.file("stdout.txt"),
                                        "Start Console (port " + std::to_string(console_port_) + ")", 5000))
        << run_.log();
  }

  e2e::TempDir dir_;
  e2e::TenvarixRun run_;
  uint16_t console_port_ = 0;
};

TEST_F(ConsoleSlowClientsTest, PageAndMetricsAnswerWhileTwoHundredSlowClientsAreHeld) {
  struct Case {
    const char* name;
    bool one_address;
  } cases[] = {{"from the operator's own address", true}, {"from 200 addresses", false}};
  const std::string elsewhere = e2e::unique_loopback_prefix();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TcpClient>> slow;
    for (int i = 0; i < kSlowClients; ++i) {
      slow.push_back(std::make_unique<TcpClient>());
      const std::string from = c.one_address ? "127.0.0.1" : elsewhere + std::to_string(i + 1);
      ASSERT_TRUE(slow.back()->connect_from(from, console_port_)) << i;
      ASSERT_TRUE(slow.back()->send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")) << i;
    }
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
      const auto end = std::chrono::steady_clock::now() + kTrickleFor;
      while (std::chrono::steady_clock::now() < end) {
        for (auto& client : slow) {
          if (client->open() && !client->send_text("a")) client->close_now();  // closed by the server
        }
        std::this_thread::sleep_for(kTrickleStep);
      }
      trickling = false;
    });
    int rounds = 0;
    while (trickling.load()) {
      std::string page, metrics;
      EXPECT_EQ(testing::http_get("127.0.0.1", console_port_, "/", kAnswerMs, &page), 200) << rounds;
      EXPECT_NE(page.find("<title>"), std::string::npos) << rounds;
      EXPECT_EQ(testing::http_get("127.0.0.1", console_port_, "/metrics", kAnswerMs, &metrics), 200) << rounds;
      EXPECT_NE(metrics.find("# TYPE tenvarix_invites_routed_total counter\n"), std::string::npos) << rounds << metrics;
      ++rounds;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    trickle.join();
    EXPECT_GE(rounds, 3);
    int held = 0;
    for (auto& client : slow) held += client->open() && !client->closed_by_server(0) ? 1 : 0;
    // One address keeps its newest connections; the operator's own requests
    // took places of the oldest too.
    if (c.one_address) {
      EXPECT_LE(held, kDefaultMaxPerHost);
      EXPECT_GE(held, kDefaultMaxPerHost - 2 * rounds);
    } else {
      EXPECT_EQ(held, kSlowClients);
    }
  }
  EXPECT_TRUE(run_.process().running());
}

}  // namespace
}  // namespace tenvarix::console

// The console's connection bounds, seen from raw TCP clients on loopback:
// requests that do not arrive whole in time or in size are refused, and one
// client address cannot hold more than its share of connections.
#include "console/connection_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/config_store.h"
#include "common/test_support.h"
#include "common/views.h"
#include "console/console_server.h"
#include "tcp_client.h"

namespace tenvarix::console {
namespace {

using testing::TcpClient;

constexpr char kAntiForgery[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kMaxPerHost = 4;

class ConnectionGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::views_reset_for_test();
    common::config_bind(dir_.file("tenvarix.ini").c_str());
    ConsoleConfig config;
    config.policy = {false, true, "", kAntiForgery};
    config.limits = {kMaxPerHost, 1};
    ASSERT_TRUE(console_server_start(config));
    port_ = console_server_port();
  }
  void TearDown() override {
    console_server_stop();
    common::config_bind("");
  }
  common::testing::TempDir dir_;
  uint16_t port_ = 0;
};

const std::string kHead = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string kCommandHead =
    "POST /api/test-entry HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tenvarix-Anti-Forgery: " + std::string(kAntiForgery) +
    "\r\n";

TEST_F(ConnectionGateTest, RequestsThatDoNotArriveWholeInTimeOrInSizeAreRefused) {
  struct Case {
    const char* name;
    std::string sent;   // at once
    bool trickle;       // then one more header byte every 100 ms
    const char* first;  // the first answer's status line
    const char* last;   // then this one, before the close
  } cases[] = {
      {"head trickled", kHead + "X-Slow: ", true, "HTTP/1.1 408 ", nullptr},
      {"second request trickled", kHead + "\r\n" + kHead + "X-Slow: ", true, "HTTP/1.1 200 ", "HTTP/1.1 408 "},
      {"body that never comes", kCommandHead + "Content-Length: 10\r\n\r\n{}", false, "HTTP/1.1 408 ", nullptr},
      {"head without an end", kHead + std::string(20000, 'a'), false, "HTTP/1.1 431 ", nullptr},
      {"body beyond the limit", kCommandHead + "Content-Length: 100000\r\n\r\n", false, "HTTP/1.1 413 ", nullptr},
      {"chunked body", kCommandHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false, "HTTP/1.1 411 ",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpClient client;
    ASSERT_TRUE(client.connect_from("127.0.0.1", port_));
    ASSERT_TRUE(client.send_text(c.sent));
    std::string answers;
    // The limit is 1 s; a trickle goes on for 3 s unless the server ends it.
    for (int step = 0; step < 30 && c.trickle && client.send_text("a"); ++step) {
      answers += client.read_until("\r\n\r\n", 100);
      if (answers.find(c.last != nullptr ? c.last : c.first) != std::string::npos) break;
    }
    answers += client.read_until_close(c.trickle ? 500 : 2500);
    EXPECT_EQ(answers.compare(0, strlen(c.first), c.first), 0) << answers;
    if (c.last != nullptr) {
      EXPECT_NE(answers.find(c.last), std::string::npos) << answers;
    }
    EXPECT_TRUE(client.closed_by_server(100)) << answers;
  }
  EXPECT_EQ(testing::http_get("127.0.0.1", port_, "/metrics", 1000), 200);
}

TEST_F(ConnectionGateTest, ANewConnectionBeyondTheHostsBoundClosesItsOldestWaitingOne) {
  std::vector<std::unique_ptr<TcpClient>> here, elsewhere;
  for (int i = 0; i < kMaxPerHost; ++i) {
    here.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(here.back()->connect_from("127.0.0.1", port_));
    ASSERT_TRUE(here.back()->send_text("GET"));  // waiting for the rest of its head
    elsewhere.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(elsewhere.back()->connect_from("127.0.0.2", port_));
    ASSERT_TRUE(elsewhere.back()->send_text("GET"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // an order of arrival
  }
  std::string body;
  EXPECT_EQ(testing::http_get("127.0.0.1", port_, "/metrics", 1000, &body), 200);
  EXPECT_NE(body.find("tenvarix_invites_routed_total"), std::string::npos);
  EXPECT_TRUE(here[0]->closed_by_server(300));
  for (int i = 1; i < kMaxPerHost; ++i) EXPECT_FALSE(here[i]->closed_by_server(0)) << i;
  for (int i = 0; i < kMaxPerHost; ++i) EXPECT_FALSE(elsewhere[i]->closed_by_server(0)) << i;
}

}  // namespace
}  // namespace tenvarix::console

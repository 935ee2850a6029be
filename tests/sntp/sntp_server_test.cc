#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/udp_socket.h"
#include "sntp/sntp_reply.h"
#include "sntp_test_env.h"

namespace tenvarix::sntp::test {
namespace {

using Bytes = std::vector<uint8_t>;

// 2026-12-17 12:00:00 UTC.
constexpr int64_t kDec17NoonUtcMs = 1797508800000;
constexpr uint32_t kDec17NoonNtp = 0xEECE4D40;

common::SockAddr sender(const char* ip, uint16_t port) {
  common::SockAddr a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

class SntpReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::views_reset_for_test();
    PinnedWallClock::utc_ms.store(kDec17NoonUtcMs);
    common::set_clock_hooks(PinnedWallClock::hooks());
  }
  void TearDown() override { common::set_clock_hooks(nullptr); }

  size_t build(const Bytes& request, uint8_t (&reply)[kSntpPacketSize]) {
    return sntp_build_reply(request.data(), request.size(), sender("127.0.0.5", 1123), reply);
  }
};

TEST_F(SntpReplyTest, OnlyVersionOneClientRequestsOf48BytesOrMore) {
  const struct {
    uint8_t first;
    size_t size;
    size_t reply;
  } cases[] = {{0x0B, 48, 48}, {0x1B, 48, 0}, {0x23, 48, 0}, {0x0B, 47, 0}, {0x0B, 60, 48}, {0x0C, 48, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.first} << std::dec << " size " << c.size);
    common::views_reset_for_test();
    Bytes request(c.size, 0xEE);
    request[0] = c.first;
    uint8_t reply[kSntpPacketSize];
    EXPECT_EQ(build(request, reply), c.reply);
    EXPECT_EQ(view_rows(common::ViewId::kLog).size(), c.reply > 0 ? 1u : 0u);
  }
}

TEST_F(SntpReplyTest, EveryTimestampIsTheWholeSecondSince1900) {
  PinnedWallClock::utc_ms.store(kDec17NoonUtcMs + 999);  // the fraction is dropped
  Bytes request(48, 0x55);
  request[0] = 0x0B;
  uint8_t reply[kSntpPacketSize];
  ASSERT_EQ(build(request, reply), 48u);
  Bytes expected(48, 0);
  expected[0] = 0x0C;
  for (size_t offset : {16, 24, 32, 40}) {
    expected[offset] = 0xEE;
    expected[offset + 1] = 0xCE;
    expected[offset + 2] = 0x4D;
    expected[offset + 3] = 0x40;
  }
  EXPECT_EQ(Bytes(reply, reply + 48), expected);
  EXPECT_EQ(be32(reply + 40), kDec17NoonNtp);
  const auto log = view_rows(common::ViewId::kLog);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][2], "SNTP Server: from 127.0.0.5:1123.");
}

TEST_F(SntpReplyTest, TwoRequestsInOneSecondGetIdenticalReplies) {
  Bytes request(48, 0);
  request[0] = 0x0B;
  uint8_t first[kSntpPacketSize];
  uint8_t second[kSntpPacketSize];
  PinnedWallClock::utc_ms.store(kDec17NoonUtcMs + 10);
  ASSERT_EQ(build(request, first), 48u);
  request[40] = 0x77;  // a different transmit time of the client changes nothing
  PinnedWallClock::utc_ms.store(kDec17NoonUtcMs + 990);
  ASSERT_EQ(build(request, second), 48u);
  EXPECT_EQ(memcmp(first, second, kSntpPacketSize), 0);
}

TEST(SntpSeconds, EpochArithmetic) {
  const struct {
    int64_t utc_ms;
    uint32_t ntp;
  } cases[] = {
      {0, 2208988800u},                  // 1970-01-01
      {kDec17NoonUtcMs, kDec17NoonNtp},  // 2026-12-17 12:00:00
      {2085978496000, 0},                // 2036-02-07 06:28:16: era 1 begins
      {2085978497500, 1},
      {-1, 2208988799u},  // just before 1970 rounds down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utc_ms);
    EXPECT_EQ(sntp_seconds_since_1900(c.utc_ms), c.ntp);
  }
}

// --- The thread body, on loopback ---------------------------------------

class SntpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { common::views_reset_for_test(); }
};

TEST_F(SntpServerTest, OffByDefaultShowsTheRowsAndListensNowhere) {
  SntpServerRunner server("");
  ASSERT_TRUE(server.wait_returned());
  EXPECT_EQ(view_rows(common::ViewId::kSet),
            (std::vector<std::vector<std::string>>{{"[SNTP]", "Active", "0"}, {"", "Port", "123"}, {"", "", ""}}));
  EXPECT_TRUE(view_rows(common::ViewId::kLog).empty());
  const std::string ini = server.ini().ini_text();
  EXPECT_NE(ini.find("Active=0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Port=123"), std::string::npos) << ini;
}

TEST_F(SntpServerTest, PortOutOfRangeShowsOneTwoThreeAndTheFileKeepsTheValue) {
  for (const char* port : {"0", "70000"}) {
    SCOPED_TRACE(port);
    common::views_reset_for_test();
    SntpServerRunner server(std::string("Active=0\r\nIP=127.0.0.1\r\nPort=") + port + "\r\n");
    ASSERT_TRUE(server.wait_returned());
    EXPECT_EQ(view_rows(common::ViewId::kSet),
              (std::vector<std::vector<std::string>>{
                  {"[SNTP]", "Active", "0"}, {"", "IP", "127.0.0.1"}, {"", "Port", "123"}, {"", "", ""}}));
    EXPECT_NE(server.ini().ini_text().find(std::string("Port=") + port), std::string::npos);
  }
}

TEST_F(SntpServerTest, AnswersOnLoopbackUntilStopped) {
  const uint16_t port = test_port();
  SntpServerRunner server("Active=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(server.wait_started());
  EXPECT_TRUE(log_has_prefix("Start SNTP Server (port " + std::to_string(port) + ")"));
  common::UdpSocket client;
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(client.bind("127.0.0.5", 0));
  const common::SockAddr to = sender("127.0.0.1", port);
  const struct {
    uint8_t first;
    size_t size;
    bool answered;
  } cases[] = {{0x1B, 48, false}, {0x0B, 47, false}, {0x0B, 60, true}, {0x0B, 48, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.first} << " " << c.size);
    Bytes request(c.size, 0);
    request[0] = c.first;
    ASSERT_EQ(client.send_to(request.data(), request.size(), to), static_cast<int>(c.size));
    const common::UdpSocket* sockets[1] = {&client};
    const bool readable = common::wait_readable(sockets, 1, c.answered ? 1000 : 300) == 0;
    ASSERT_EQ(readable, c.answered);
    if (!readable) continue;
    uint8_t reply[128];
    common::SockAddr from{};
    EXPECT_EQ(client.receive(reply, sizeof reply, &from), 48);
    EXPECT_EQ(reply[0], 0x0C);
    EXPECT_EQ(ntohs(from.sin_port), port);
  }
  server.stop();
}

TEST_F(SntpServerTest, PortTakenLogsTheBindFailure) {
  const uint16_t port = static_cast<uint16_t>(test_port() + 1);
  common::UdpSocket holder;
  ASSERT_TRUE(holder.open());
  ASSERT_TRUE(holder.bind("127.0.0.1", port));
  SntpServerRunner server("Active=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(server.wait_returned());
  EXPECT_TRUE(log_has_prefix("SNTP Server: bind (port " + std::to_string(port) + ") fail !!!"));
  EXPECT_FALSE(log_has_prefix("Start SNTP Server"));
}

}  // namespace
}  // namespace tenvarix::sntp::test

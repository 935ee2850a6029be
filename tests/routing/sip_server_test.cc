// The SIP server thread on loopback: its start, its receive rules and a call
// with "100 Trying" sent first, seen from a PBX and a device socket.
#include "routing/sip_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/call_features.h"
#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "common/clock.h"
#include "common/worker_thread.h"
#include "routing/call_events.h"
#include "routing/routing_test_env.h"

namespace tenvarix::routing::test {
namespace {

class SipServerTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    // The SIP server as the program runs it, every feature attached.
    app::register_call_features();
    // Threads sleep for real here; only the tick is the test's.
    channels::server_state().store(channels::kServerStarting);
    Peer probe("127.0.0.1");
    port_ = probe.port();  // a free port, released again for the server
  }
  void TearDown() override {
    stop();
    clear_call_features();
    RoutingTest::TearDown();
  }
  // [My] on loopback at port_, two voice channels whose devices are device_.
  std::string site(const std::string& extra, const char* ip = "127.0.0.1", const char* total = "2") const {
    const std::string port = std::to_string(device_.port());
    return "[My]\r\nIP=" + std::string(ip) + "\r\nPort=" + std::to_string(port_) + "\r\n[Info]\r\nTotal=" + total +
           "\r\n[VoipIP]\r\n1=127.0.2.1\r\n2=127.0.2.1\r\n[SipPort]\r\n1=" + port + "\r\n2=" + port +
           "\r\n[NotifyTo]\r\nURL=127.0.0.9\r\n[SIP302]\r\nContactURI=127.0.0.8:5060\r\n" + extra;
  }
  // Runs the thread body until it leaves the starting state; returns it.
  int32_t start() {
    worker_.run_state = common::kRunning;
    returned_ = false;
    thread_ = std::thread([this] {
      sip_server_run(worker_);
      returned_ = true;
    });
    for (int n = 0; n < 500 && channels::server_state().load() == channels::kServerStarting; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return channels::server_state().load();
  }
  void stop() {
    worker_.run_state = common::kStopRequested;
    if (thread_.joinable()) thread_.join();
  }
  common::SockAddr server() const { return loopback_addr("127.0.0.1", port_); }
  // The channels become routable as the poller and the reports would make them.
  void make_routable() {
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(channels::resolve_device_addr(i, nullptr));
      channels::set_channel_state(i, "idle/1");
    }
  }

  uint16_t port_ = 0;
  Peer pbx_{"127.0.1.1"};
  Peer device_{"127.0.2.1"};
  common::WorkerThread worker_;
  std::thread thread_;
  std::atomic<bool> returned_{false};
};

TEST_F(SipServerTest, StartFailures) {
  static const struct {
    const char* ip;
    const char* total;
    const char* message;
  } cases[] = {
      {"gateway-host", "2", "SIP: bind (port %d) fail !!!"},  // not a dotted address
      {"127.0.0.1", "0", "Total device = 0, SIP server stopped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    reset_views();
    channels::server_state().store(channels::kServerStarting);
    write_ini(site("", c.ip, c.total));
    EXPECT_EQ(start(), channels::kServerFailed);
    // A failed start ends the body by itself, before any stop.
    for (int n = 0; n < 500 && !returned_; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(returned_);
    stop();
    std::string expected = c.message;
    const size_t at = expected.find("%d");
    if (at != std::string::npos) expected.replace(at, 2, std::to_string(port_));
    EXPECT_TRUE(logged(expected)) << expected;
  }
}

// [My] IP goes through the dotted-address parser, which takes the short
// forms as well: "127.1" is 127.0.0.1.
TEST_F(SipServerTest, ShortDottedOwnIpIsBoundAsItsAddress) {
  write_ini(site("", "127.1"));
  ASSERT_EQ(start(), channels::kServerRunning);
  pbx_.send(sip_text({"REGISTER sip:127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080", "Call-ID: short-ip",
                      "CSeq: 1 REGISTER"}),
            server());
  EXPECT_EQ(pbx_.receive().rfind("SIP/2.0 200 OK\r\n", 0), 0u);
}

TEST_F(SipServerTest, DatagramsUpToTheBufferSizeAreHandledWhole) {
  write_ini(site(""));
  ASSERT_EQ(start(), channels::kServerRunning);
  EXPECT_TRUE(logged("Start SIP Server (port " + std::to_string(port_) + ")"));
  const std::string head =
      "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.1.1\r\nCall-ID: big\r\n"
      "CSeq: 1 REGISTER\r\nX-Pad: ";
  for (size_t size : {size_t{2048}, size_t{2049}}) {
    SCOPED_TRACE(size);
    std::string text = head + std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(text.size(), size);
    pbx_.send(text, server());
    const std::string answer = pbx_.receive(size == 2048 ? 2000 : 600);
    if (size == 2048) {
      EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
      EXPECT_NE(trace_files().find(text), std::string::npos);
    } else {
      EXPECT_EQ(answer, "");
    }
  }
}

TEST_F(SipServerTest, TryingFirstThenTheDevicesAnswersWithoutItsOwnTrying) {
  write_ini(site("[Replace]\r\nTrying=1\r\n"));
  ASSERT_EQ(start(), channels::kServerRunning);
  make_routable();
  pbx_.send(invite_text("call-e2e"), server());
  EXPECT_EQ(pbx_.receive().rfind("SIP/2.0 100 Trying\r\n", 0), 0u);
  common::SockAddr from{};
  const std::string forwarded = device_.receive(1000, &from);
  ASSERT_EQ(forwarded.rfind("INVITE sip:100@", 0), 0u) << forwarded;
  EXPECT_EQ(from.sin_port, server().sin_port);
  const std::string our_via = "\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) + ";branch=z9hG4bK-";
  const size_t via_at = forwarded.find(our_via);
  ASSERT_NE(via_at, std::string::npos) << forwarded;
  // The device answers with the Vias it got: the system's, then the PBX's.
  const size_t vias_end = forwarded.find("\r\nFrom:");
  ASSERT_NE(vias_end, std::string::npos) << forwarded;
  const std::string vias = forwarded.substr(via_at + 2, vias_end - via_at - 2);
  const std::string branch = vias.substr(vias.find(";branch=") + 8, 24);

  for (const char* status : {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}) {
    device_.send(std::string(status) + "\r\n" + vias + "\r\nCall-ID: call-e2e\r\nCSeq: 1 INVITE\r\n\r\n", server());
  }
  const std::string relayed = pbx_.receive();
  EXPECT_EQ(relayed.rfind("SIP/2.0 180 Ringing\r\n", 0), 0u) << relayed;
  EXPECT_EQ(relayed.find(branch), std::string::npos);
  EXPECT_EQ(pbx_.receive(300), "");
}

// A burst from two peers, far more than one turn of the loop takes: every
// request is answered, and each peer gets its answers in the order it sent
// the requests, whatever turn they fell into.
TEST_F(SipServerTest, BurstIsAnsweredInOrderTowardsEachPeer) {
  write_ini(site(""));
  ASSERT_EQ(start(), channels::kServerRunning);
  constexpr int kPerPeer = 90;
  Peer* const peers[2] = {&pbx_, &device_};
  for (int i = 0; i < kPerPeer; ++i) {
    for (int p = 0; p < 2; ++p) {
      const std::string call_id = "Call-ID: burst-" + std::to_string(p) + "-" + std::to_string(i);
      peers[p]->send(sip_text({"REGISTER sip:127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.9.9:5080", call_id.c_str(),
                               "CSeq: 1 REGISTER"}),
                     server());
    }
  }
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kPerPeer; ++i) {
      SCOPED_TRACE(std::to_string(p) + "/" + std::to_string(i));
      const std::string answer = peers[p]->receive(2000);
      ASSERT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
      const std::string call_id = "Call-ID: burst-" + std::to_string(p) + "-" + std::to_string(i) + "\r\n";
      EXPECT_NE(answer.find(call_id), std::string::npos) << answer;
    }
    EXPECT_EQ(peers[p]->receive(100), "");
  }
}

}  // namespace
}  // namespace tenvarix::routing::test

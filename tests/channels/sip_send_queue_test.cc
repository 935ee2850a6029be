#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "channels/sip_socket.h"
#include "routing/routing_test_env.h"

namespace tenvarix::channels {
namespace {

using routing::test::Peer;

// The SIP socket open on loopback and the server "running", as the SIP
// server thread leaves them; the test thread plays that thread.
class SipSendQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sip_socket().open());
    ASSERT_TRUE(sip_socket().bind("127.0.0.1", 0));
    server_state().store(kServerRunning);
  }
  void TearDown() override {
    sip_send_queue_release();
    server_state().store(kServerStarting);
    sip_socket().close();
  }
  static int send(const std::string& text, const Peer& to) { return sip_send(text.data(), text.size(), to.addr()); }
  // Every datagram the peer has by now, in order.
  static std::vector<std::string> drain(Peer& peer) {
    std::vector<std::string> got;
    for (std::string d = peer.receive(200); !d.empty(); d = peer.receive(50)) got.push_back(d);
    return got;
  }
  Peer pbx_{"127.0.1.1"};
  Peer device_{"127.0.2.1"};
};

// Held sends wait for the flush and then leave in the order given, byte for
// byte; the caller's buffer may change right after sip_send. Another
// thread's send goes out at once, held or not.
TEST_F(SipSendQueueTest, HeldSendsLeaveAtTheFlushInOrder) {
  sip_send_queue_hold();
  std::string buffer = "first";
  EXPECT_EQ(send(buffer, pbx_), 5);
  buffer = "second";
  EXPECT_EQ(send(buffer, device_), 6);
  EXPECT_EQ(send("third", pbx_), 5);
  std::thread other([this] { EXPECT_EQ(send("from the poller", device_), 15); });
  other.join();
  EXPECT_EQ(drain(device_), std::vector<std::string>{"from the poller"});
  EXPECT_EQ(pbx_.receive(100), "");
  sip_send_queue_flush();
  EXPECT_EQ(drain(pbx_), (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(drain(device_), std::vector<std::string>{"second"});
}

// More than the queue holds, a datagram longer than a SIP datagram (which
// goes out at once, after what was held), and the release: nothing is lost
// and the order towards the peer stays the order of the sends.
TEST_F(SipSendQueueTest, FullQueueLongDatagramAndReleaseKeepOrder) {
  sip_send_queue_hold();
  std::vector<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    const std::string text = i == 100 ? std::string(3000, 'L') : "datagram " + std::to_string(i);
    ASSERT_EQ(send(text, pbx_), static_cast<int>(text.size()));
    expected.push_back(text);
  }
  sip_send_queue_release();
  EXPECT_EQ(drain(pbx_), expected);
  // Released: the next send is not held.
  EXPECT_EQ(send("after", pbx_), 5);
  EXPECT_EQ(pbx_.receive(1000), "after");
}

// While the server is not running nothing is queued nor sent.
TEST_F(SipSendQueueTest, NothingQueuedWhileNotRunning) {
  sip_send_queue_hold();
  server_state().store(kServerStarting);
  EXPECT_EQ(send("early", pbx_), -1);
  server_state().store(kServerRunning);
  sip_send_queue_flush();
  EXPECT_EQ(pbx_.receive(100), "");
}

}  // namespace
}  // namespace tenvarix::channels

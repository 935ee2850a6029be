#include "common/udp_batch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/udp_socket.h"
#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::local_address;

class UdpBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (UdpSocket* s : {&sender_, &a_, &b_}) {
      ASSERT_TRUE(s->open());
      ASSERT_TRUE(s->bind("127.0.0.1", 0));
    }
  }
  // Every datagram waiting on `socket`, in order.
  static std::vector<std::string> drain(const UdpSocket& socket) {
    std::vector<std::string> got;
    char buf[4096];
    while (true) {
      const ssize_t n = recv(socket.fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) return got;
      got.emplace_back(buf, static_cast<size_t>(n));
    }
  }
  UdpSocket sender_, a_, b_;
};

// Lengths around the capacity, an empty datagram, and more datagrams than
// one call takes: each call returns at most kDatagramBatchMax, in arrival
// order, an oversized one flagged, and -1 once nothing is left and the
// socket's receive time-out has passed.
TEST_F(UdpBatchTest, ReceiveTakesWhatWaitsInOrderAndFlagsOversized) {
  constexpr size_t kCapacity = 8;
  static const size_t kLengths[] = {8, 1, 0, 9, 7, 40, 2};
  std::vector<size_t> sent;
  for (int round = 0; round < 6; ++round) {
    for (size_t length : kLengths) sent.push_back(length);
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string bytes(sent[i], static_cast<char>('a' + i % 26));
    ASSERT_EQ(sender_.send_to(bytes.data(), bytes.size(), local_address(a_)), static_cast<int>(bytes.size()));
  }
  ASSERT_TRUE(a_.set_receive_timeout(20));
  char buffers[kDatagramBatchMax][kCapacity];
  BatchSlot slots[kDatagramBatchMax];
  for (int i = 0; i < kDatagramBatchMax; ++i) slots[i] = {buffers[i], kCapacity};
  size_t seen = 0;
  int calls = 0;
  while (true) {
    const int n = receive_batch_waiting(a_, slots, kDatagramBatchMax);
    if (n < 0) break;
    ++calls;
    ASSERT_LE(n, kDatagramBatchMax);
    for (int i = 0; i < n; ++i, ++seen) {
      SCOPED_TRACE(seen);
      ASSERT_LT(seen, sent.size());
      EXPECT_EQ(slots[i].oversized, sent[seen] > kCapacity);
      EXPECT_EQ(slots[i].peer.sin_port, local_address(sender_).sin_port);
      if (!slots[i].oversized) {
        EXPECT_EQ(std::string(slots[i].data, slots[i].length),
                  std::string(sent[seen], static_cast<char>('a' + seen % 26)));
      }
    }
  }
  EXPECT_EQ(seen, sent.size());
  EXPECT_GE(calls, static_cast<int>((sent.size() + kDatagramBatchMax - 1) / kDatagramBatchMax));
  EXPECT_EQ(receive_batch_waiting(a_, slots, kDatagramBatchMax), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
}

// More datagrams than one sendmmsg takes, to two peers interleaved, with one
// the kernel refuses (port 0) in the middle: it alone is passed over, the
// others arrive byte for byte in the order given.
TEST_F(UdpBatchTest, SendKeepsOrderTowardsEachPeerAndPassesOverARefusal) {
  constexpr int kCount = 75;
  constexpr int kRefused = 40;
  SockAddr nowhere = local_address(a_);
  nowhere.sin_port = 0;
  std::vector<std::string> texts;
  std::vector<OutDatagram> out;
  for (int i = 0; i < kCount; ++i) texts.push_back("datagram " + std::to_string(i));
  for (int i = 0; i < kCount; ++i) {
    const SockAddr to = i == kRefused ? nowhere : local_address(i % 2 == 0 ? a_ : b_);
    out.push_back({texts[i].data(), texts[i].size(), to});
  }
  EXPECT_EQ(send_batch(sender_, out.data(), kCount), kCount - 1);
  std::vector<std::string> want_a, want_b;
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].sent, i != kRefused);
    if (i == kRefused) continue;
    (i % 2 == 0 ? want_a : want_b).push_back(texts[i]);
  }
  EXPECT_EQ(drain(a_), want_a);
  EXPECT_EQ(drain(b_), want_b);
}

}  // namespace
}  // namespace tenvarix::common

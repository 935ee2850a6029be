/*
 * Sends real datagrams between two loopback sockets and checks what receive, wait_readable and the
 * buffer setting report. The fixture opens both through udp_service_open after clearing the views,
 * so the bind failure test can count log rows from zero. Because the ports are picked by the
 * kernel, tests ask local_address for the destination. The last test covers the order of the
 * host's address list and needs no socket.
 */
#include "common/udp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/host_addresses.h"
#include "common/views.h"
#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::local_address;

// Whether this process may have a 4 MiB receive buffer at all: by the forced
// option, or within net.core.rmem_max.
bool large_buffers_allowed() {
  UdpSocket probe;
  if (!probe.open()) return false;
  int bytes = kServiceReceiveBuffer;
  // SO_RCVBUFFORCE may exceed rmem_max but needs CAP_NET_ADMIN, so a refusal here still leaves the
  // sysctl limit to try.
  if (setsockopt(probe.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return true;
  std::ifstream max("/proc/sys/net/core/rmem_max");
  long limit = 0;
  // If the file can't be opened or parsed, the extraction fails and the answer is false, which
  // makes the burst test skip rather than fail.
  return (max >> limit) && limit >= kServiceReceiveBuffer;
}

// Two sockets on loopback with ephemeral ports.
class UdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    views_reset_for_test();
    ASSERT_TRUE(udp_service_open(a_, "A", "127.0.0.1", 0, 200));
    ASSERT_TRUE(udp_service_open(b_, "B", "127.0.0.1", 0, 200));
  }
  UdpSocket a_;
  UdpSocket b_;
};

TEST_F(UdpSocketTest, DatagramRoundTripWithSender) {
  const char text[] = "hello";
  ASSERT_EQ(a_.send_to(text, 5, local_address(b_)), 5);
  char buf[16];
  SockAddr from{};
  ASSERT_EQ(b_.receive(buf, sizeof buf, &from), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(from.sin_port, local_address(a_).sin_port);
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(UdpSocketTest, EmptyOversizedAndTimedOut) {
  const SockAddr to = local_address(b_);
  char buf[4];
  // An empty datagram is still a datagram: receive gives 0 for it, distinct from -1 for a time-out
  // and -2 for one larger than the buffer.
  ASSERT_EQ(a_.send_to("", 0, to), 0);
  EXPECT_EQ(b_.receive(buf, sizeof buf, nullptr), 0);
  ASSERT_EQ(a_.send_to("12345", 5, to), 5);
  // The oversized datagram is used up by this call; its five bytes don't come back in part on the
  // next one.
  EXPECT_EQ(b_.receive(buf, sizeof buf, nullptr), -2);
  EXPECT_EQ(b_.receive(buf, sizeof buf, nullptr), -1);  // 200 ms time-out, nothing left
}

// A burst far beyond the kernel's default receive buffer (about 208 KiB)
// arrives whole at a service socket that nobody reads meanwhile.
TEST_F(UdpSocketTest, ServiceSocketHoldsABurstWhileNobodyReads) {
  constexpr int kBurst = 1000;
  constexpr size_t kSize = 1000;
  if (!large_buffers_allowed()) {
    GTEST_SKIP() << "neither CAP_NET_ADMIN nor net.core.rmem_max allows a 4 MiB buffer here";
  }
  const SockAddr to = local_address(b_);
  char datagram[kSize];
  std::memset(datagram, 'x', sizeof datagram);
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(a_.send_to(datagram, sizeof datagram, to), static_cast<int>(kSize));
  // The count ends at the first receive that isn't a full datagram, normally the 200 ms time-out,
  // so a loss shows as a lower number and not as a hang.
  int received = 0;
  char buf[kSize];
  while (b_.receive(buf, sizeof buf, nullptr) == static_cast<int>(kSize)) ++received;
  EXPECT_EQ(received, kBurst);
}

TEST_F(UdpSocketTest, ReceiveBufferReadBackIsWhatTheKernelGranted) {
  UdpSocket plain;
  ASSERT_TRUE(plain.open());
  int before = 0;
  socklen_t length = sizeof before;
  ASSERT_EQ(getsockopt(plain.fd(), SOL_SOCKET, SO_RCVBUF, &before, &length), 0);
  const int granted = plain.set_receive_buffer(kServiceReceiveBuffer);
  int after = 0;
  ASSERT_EQ(getsockopt(plain.fd(), SOL_SOCKET, SO_RCVBUF, &after, &length), 0);
  // The granted size is compared with a read-back, not with the request, since Linux doubles the
  // value it is given and may cap it.
  EXPECT_EQ(granted, after);
  EXPECT_GE(granted, before);
  UdpSocket closed;
  EXPECT_EQ(closed.set_receive_buffer(kServiceReceiveBuffer), -1);
}

TEST_F(UdpSocketTest, WaitReadableNamesTheReadySocket) {
  const UdpSocket* both[2] = {&a_, &b_};
  // A time-out of 0 only polls. The result is an index into the array, so 1 below means b_.
  EXPECT_EQ(wait_readable(both, 2, 0), -1);
  ASSERT_EQ(a_.send_to("x", 1, local_address(b_)), 1);
  EXPECT_EQ(wait_readable(both, 2, 1000), 1);
}

TEST_F(UdpSocketTest, BindFailureIsLogged) {
  UdpSocket c;
  // sin_port is in network byte order, while udp_service_open and the log text use the plain
  // number.
  const uint16_t taken = ntohs(local_address(a_).sin_port);
  EXPECT_FALSE(udp_service_open(c, "STUN", "127.0.0.1", taken, 0));
  EXPECT_FALSE(c.valid());
  EXPECT_FALSE(udp_service_open(c, "SNTP", "not-an-address", 123, 0));
  // Exactly two rows also shows that the successful opens in SetUp logged nothing.
  ASSERT_EQ(view_row_count(ViewId::kLog), 2);
  EXPECT_EQ(view_cell(ViewId::kLog, 0, 2), "STUN: bind (port " + std::to_string(taken) + ") fail !!!");
  EXPECT_EQ(view_cell(ViewId::kLog, 1, 2), "SNTP: bind (port 123) fail !!!");
}

TEST_F(UdpSocketTest, MoveKeepsOneOwner) {
  const int fd = a_.fd();
  UdpSocket moved(std::move(a_));
  EXPECT_EQ(moved.fd(), fd);
  // The moved-from socket must give up the descriptor, or two destructors could close the same
  // number.
  EXPECT_FALSE(a_.valid());
  UdpSocket assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.fd(), fd);
  EXPECT_FALSE(moved.valid());
}

TEST(HostAddresses, LoopbackComesLast) {
  char addresses[kMaxHostAddresses][kDottedMax];
  const int count = host_ipv4_addresses(addresses, kMaxHostAddresses);
  ASSERT_GE(count, 1);
  EXPECT_EQ(std::string(addresses[count - 1]).rfind("127.", 0), 0u);
  bool seen_loopback = false;
  for (int i = 0; i < count; ++i) {
    const bool loopback = std::string(addresses[i]).rfind("127.", 0) == 0;
    // Once a 127. address has been seen, a different kind after it is an error; several loopback
    // addresses in a row are fine.
    EXPECT_FALSE(seen_loopback && !loopback) << addresses[i];
    seen_loopback = seen_loopback || loopback;
  }
  EXPECT_EQ(host_ipv4_addresses(addresses, 0), 0);
}

}  // namespace
}  // namespace tenvarix::common

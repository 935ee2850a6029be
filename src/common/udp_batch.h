// Many datagrams through one system call (recvmmsg, sendmmsg) on a UdpSocket.
// Under load a service finds several datagrams waiting and has several
// answers to send; taking and giving them together saves a kernel entry per
// datagram, which is most of what a relayed datagram costs.
#pragma once

#include <sys/socket.h>

#include <cstddef>

#include "common/udp_socket.h"

namespace tenvarix::common {

// The most datagrams one call takes or gives. It bounds how long a turn of
// a service loop runs before it looks at its run state again.
constexpr int kDatagramBatchMax = 32;

// One datagram of a batch: where its bytes go (capacity bytes at data) and,
// after receive_batch_waiting, its length, its sender and whether it was longer than
// capacity (then its bytes are cut and must not be used).
struct BatchSlot {
  char* data = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  SockAddr peer{};
  bool oversized = false;
};

// Sleeps until a datagram arrives (bounded by the socket's receive time-out,
// after which it returns -1 with errno EAGAIN), then takes it and what waits
// beside it into slots[0 .. count - 1] (count at most kDatagramBatchMax): one
// system call for a loop's wait and its receive. Returns how many slots it
// filled, in the order the kernel queued them; -1 on the time-out or an
// error (errno kept).
int receive_batch_waiting(const UdpSocket& socket, BatchSlot* slots, int count);
// The same without the sleep, for a loop that has waited elsewhere (poll):
// -1 with errno EAGAIN when nothing waits.
int receive_batch_now(const UdpSocket& socket, BatchSlot* slots, int count);

// A datagram to send: its bytes (size of them, outliving the call) and its
// destination; send_batch sets `sent` when the kernel took it.
struct OutDatagram {
  const void* data = nullptr;
  size_t size = 0;
  SockAddr to{};
  bool sent = false;
};

// Sends datagrams[0 .. count - 1] in order with as few sendmmsg calls as the
// kernel allows; one that the kernel refuses is passed over (as a failed
// sendto would be) and the rest still go. Returns how many were sent.
int send_batch(const UdpSocket& socket, OutDatagram* datagrams, int count);

}  // namespace tenvarix::common

/*
 * Moves up to kDatagramBatchMax datagrams per system call between a socket and the caller's
 * buffers, which the kernel reaches directly through header arrays on the stack. A receive returns
 * after one batch, while a send goes on until each datagram is marked sent or not.
 */
#include "common/udp_batch.h"

#include <cerrno>

namespace tenvarix::common {

namespace {

int receive_batch(const UdpSocket& socket, BatchSlot* slots, int count, int flags) {
  if (count > kDatagramBatchMax) count = kDatagramBatchMax;
  if (count <= 0) return 0;
  mmsghdr headers[kDatagramBatchMax] = {};
  iovec vectors[kDatagramBatchMax];
  for (int i = 0; i < count; ++i) {
    vectors[i] = {slots[i].data, slots[i].capacity};
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    headers[i].msg_hdr.msg_name = &slots[i].peer;
    headers[i].msg_hdr.msg_namelen = sizeof slots[i].peer;
  }
  int n;
  do {
    n = recvmmsg(socket.fd(), headers, static_cast<unsigned>(count), flags, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -1;
  for (int i = 0; i < n; ++i) {
    // The kernel flags a datagram that did not fit; it is dropped whole.
    slots[i].oversized = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    // Never above the slot's capacity, so a buffer one byte larger has room for a NUL at this
    // index.
    slots[i].length = headers[i].msg_len;
  }
  return n;
}

}  // namespace

int receive_batch_waiting(const UdpSocket& socket, BatchSlot* slots, int count) {
  // The flag blocks for the first datagram only; the rest are taken if already waiting.
  return receive_batch(socket, slots, count, MSG_WAITFORONE);
}

int receive_batch_now(const UdpSocket& socket, BatchSlot* slots, int count) {
  return receive_batch(socket, slots, count, MSG_DONTWAIT);
}

int send_batch(const UdpSocket& socket, OutDatagram* datagrams, int count) {
  int sent = 0;
  int next = 0;
  while (next < count) {
    mmsghdr headers[kDatagramBatchMax] = {};
    iovec vectors[kDatagramBatchMax];
    const int chunk = count - next < kDatagramBatchMax ? count - next : kDatagramBatchMax;
    for (int i = 0; i < chunk; ++i) {
      const OutDatagram& d = datagrams[next + i];
      vectors[i] = {const_cast<void*>(d.data), d.size};
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = const_cast<SockAddr*>(&d.to);
      headers[i].msg_hdr.msg_namelen = sizeof d.to;
    }
    // An error is returned only when the first datagram fails; a later failure shortens the count.
    // If the third of five is refused, the calls return 2, then -1 (it is passed over), then 2,
    // and the total is 4.
    const int n = sendmmsg(socket.fd(), headers, static_cast<unsigned>(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      datagrams[next++].sent = false;  // the first of the chunk was refused: pass it over
      continue;
    }
    for (int i = 0; i < n; ++i) datagrams[next + i].sent = true;
    sent += n;
    next += n;
  }
  return sent;
}

}  // namespace tenvarix::common

// A small layer over POSIX UDP sockets, IPv4 only.
//
// SockAddr is the 16-byte IPv4 socket address (sockaddr_in layout) that the
// whole system passes around; ports and addresses inside are network order.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace tenvarix::common {

using SockAddr = sockaddr_in;
static_assert(sizeof(SockAddr) == 16);

// Owns one socket descriptor; closes it on destruction.
class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) : fd_(fd) {}
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  UdpSocket(UdpSocket&& other) noexcept : fd_(other.release()) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  ~UdpSocket();

  [[nodiscard]] bool open();  // IPv4 datagram socket
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release();
  void close();

  [[nodiscard]] bool set_receive_timeout(uint32_t ms);
  // Asks for a receive buffer of `bytes`: SO_RCVBUFFORCE first, which may go
  // past net.core.rmem_max where the process may (CAP_NET_ADMIN), then
  // SO_RCVBUF, which the kernel caps there. Returns what the kernel granted
  // as SO_RCVBUF reads it back (twice the usable size, its own bookkeeping
  // included), -1 when it cannot be read.
  int set_receive_buffer(int bytes);
  // Binds to ip ("" or nullptr for any address) and port. Fails for an ip
  // that is not a dotted IPv4 address. errno is kept for the caller.
  [[nodiscard]] bool bind(const char* ip, uint16_t port);
  [[nodiscard]] bool bind(const SockAddr& addr);

  // Receives one datagram of at most `size` bytes. Returns its length, 0 for
  // an empty datagram, -1 on time-out or error (errno kept; EAGAIN when
  // `flags` has MSG_DONTWAIT and nothing waits), and -2 when the datagram was
  // longer than `size` (it is dropped whole).
  int receive(void* buf, size_t size, SockAddr* from, int flags = 0);
  // One sendto call; returns its result.
  int send_to(const void* data, size_t size, const SockAddr& to) const;

 private:
  int fd_ = -1;
};

// Waits up to timeout_ms for one of the sockets to become readable. Returns
// the index of the first readable one, -1 on time-out or error.
int wait_readable(const UdpSocket* const* sockets, int count, int timeout_ms);
// The same, returning -1 also as soon as the descriptor wake_fd is readable
// (-1: none); timeout_ms -1 waits without a limit.
int wait_readable(const UdpSocket* const* sockets, int count, int timeout_ms, int wake_fd);

// The receive buffer every service socket asks for. A burst of datagrams
// that arrives while the thread is busy for a few milliseconds (a file
// append, a full recount, a scheduler stall) waits in it instead of being
// dropped and retransmitted; the default (about 208 KiB) holds a few hundred
// SIP datagrams. Memory is taken only while datagrams queue.
constexpr int kServiceReceiveBuffer = 4 * 1024 * 1024;

// A UDP service socket opened the way every service here does it: open, the
// large receive buffer (a failure to get it is no failure of the service), an
// optional receive time-out (0 = none), bind. On failure logs
// "<tag>: open socket fail !!!", "<tag>: set sock option fail !!!" or
// "<tag>: bind (port %d) fail !!!" and returns false.
[[nodiscard]] bool udp_service_open(UdpSocket& socket, const char* tag, const char* ip, uint16_t port,
                                    uint32_t receive_timeout_ms);

}  // namespace tenvarix::common

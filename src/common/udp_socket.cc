#include "common/udp_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/event_log.h"

namespace tenvarix::common {
namespace {

constexpr int kMaxWaitSockets = 8;  // services wait on one or two sockets

}  // namespace

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test a self-move would close the descriptor and then take back -1, losing the
  // socket.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::open() {
  close();
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd_ >= 0;
}

int UdpSocket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UdpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close, or the destructor after one, do nothing, so a descriptor number reused
  // elsewhere is not closed.
  fd_ = -1;
}

bool UdpSocket::set_receive_timeout(uint32_t ms) {
  // Splits whole seconds from the rest: 1500 ms gives 1 s and 500000 us. Zero means no time-out to
  // the kernel.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
  return setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

int UdpSocket::set_receive_buffer(int bytes) {
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  int granted = 0;
  socklen_t length = sizeof granted;
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return -1;
  return granted;
}

bool UdpSocket::bind(const char* ip, uint16_t port) {
  SockAddr addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (ip == nullptr || ip[0] == '\0') {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
    // inet_pton returns 0 for malformed text without setting errno, so it is set here.
    errno = EINVAL;
    return false;
  }
  return bind(addr);
}

bool UdpSocket::bind(const SockAddr& addr) {
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

int UdpSocket::receive(void* buf, size_t size, SockAddr* from, int flags) {
  SockAddr sender{};
  socklen_t length = sizeof sender;
  // MSG_TRUNC makes recvfrom report the datagram's real length, so that an
  // oversized datagram is recognised and dropped rather than read cut.
  const ssize_t n = recvfrom(fd_, buf, size, MSG_TRUNC | flags, reinterpret_cast<sockaddr*>(&sender), &length);
  // Tested before the cast below, which would turn -1 into a huge size and report an oversized
  // datagram.
  if (n < 0) return -1;
  if (static_cast<size_t>(n) > size) return -2;
  if (from != nullptr) *from = sender;
  return static_cast<int>(n);
}

int UdpSocket::send_to(const void* data, size_t size, const SockAddr& to) const {
  return static_cast<int>(sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

int wait_readable(const UdpSocket* const* sockets, int count, int timeout_ms) {
  return wait_readable(sockets, count, timeout_ms, -1);
}

int wait_readable(const UdpSocket* const* sockets, int count, int timeout_ms, int wake_fd) {
  if (count > kMaxWaitSockets) count = kMaxWaitSockets;
  if (count <= 0) return -1;
  // poll skips a negative descriptor, so a missing wake handle costs nothing.
  pollfd fds[kMaxWaitSockets + 1];
  for (int i = 0; i < count; ++i) {
    fds[i] = {sockets[i] != nullptr ? sockets[i]->fd() : -1, POLLIN, 0};
  }
  fds[count] = {wake_fd, POLLIN, 0};
  if (poll(fds, static_cast<nfds_t>(count) + 1, timeout_ms) <= 0) return -1;
  for (int i = 0; i < count; ++i) {
    if ((fds[i].revents & POLLIN) != 0) return i;
  }
  return -1;
}

bool udp_service_open(UdpSocket& socket, const char* tag, const char* ip, uint16_t port, uint32_t receive_timeout_ms) {
  if (!socket.open()) {
    log_event("%s: open socket fail !!!", tag);
    return false;
  }
  (void)socket.set_receive_buffer(kServiceReceiveBuffer);
  if (receive_timeout_ms != 0 && !socket.set_receive_timeout(receive_timeout_ms)) {
    log_event("%s: set sock option fail !!!", tag);
    socket.close();
    return false;
  }
  if (!socket.bind(ip, port)) {
    log_event("%s: bind (port %d) fail !!!", tag, port);
    socket.close();
    return false;
  }
  return true;
}

}  // namespace tenvarix::common

#include "common/loop_wake.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tenvarix::common {
namespace {

bool bound_address(const UdpSocket& socket, SockAddr& address) {
  socklen_t length = sizeof address;
  if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
      address.sin_port == 0) {
    return false;
  }
  if (address.sin_addr.s_addr == htonl(INADDR_ANY)) address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return true;
}

}  // namespace

bool loop_wake_arm(LoopWake& wake, const UdpSocket& socket) {
  SockAddr target{};
  if (!bound_address(socket, target)) return false;
  int fd = wake.sender.load(std::memory_order_acquire);
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int expected = -1;
    if (!wake.sender.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
      ::close(fd);
      fd = expected;
    }
  }
  // Connected, the sender takes datagrams from the loop's address alone and
  // is bound by the kernel to the local address that reaches it. A loop
  // armed again (a restart, another port) connects it anew.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return false;
  wake.armed.store(true, std::memory_order_release);
  return true;
}

void loop_wake_disarm(LoopWake& wake) { wake.armed.store(false, std::memory_order_release); }

void loop_wake_send(const LoopWake& wake) {
  if (!wake.armed.load(std::memory_order_acquire)) return;
  const int fd = wake.sender.load(std::memory_order_acquire);
  if (fd < 0) return;
  // The reply of a closed port (ECONNREFUSED) shows up at the next send: try
  // once more so that a wake after such a reply still goes out.
  if (send(fd, "", 0, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED) (void)send(fd, "", 0, MSG_DONTWAIT);
}

}  // namespace tenvarix::common

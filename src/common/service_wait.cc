/*
 * Puts a service thread to sleep until a datagram or its stop arrives, trying the receive first so
 * that waiting costs a call only when idle.
 */
#include "common/service_wait.h"

#include <sys/socket.h>

#include <cerrno>

namespace tenvarix::common {

int worker_wait_readable(const WorkerThread& self, const UdpSocket* const* sockets, int count) {
  const int wake = self.wake_fd.load(std::memory_order_acquire);
  // A stop could not end an endless sleep without its descriptor, hence the kWorkerTurnMs limit.
  return wait_readable(sockets, count, wake >= 0 ? -1 : kWorkerTurnMs, wake);
}

int worker_receive(const WorkerThread& self, UdpSocket& socket, void* buf, size_t size, SockAddr* from) {
  const int n = socket.receive(buf, size, from, MSG_DONTWAIT);
  if (n != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
  const UdpSocket* const one[1] = {&socket};
  (void)worker_wait_readable(self, one, 1);
  return -1;
}

}  // namespace tenvarix::common

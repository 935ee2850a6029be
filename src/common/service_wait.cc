/*
 * A receive is first tried without blocking, and the thread sleeps only when nothing was waiting.
 * After the sleep it returns -1 without reading, so the datagram that ended it is taken by the
 * caller's next call. The shorter worker_receive forms pass -1 for the arguments they lack.
 */
#include "common/service_wait.h"

#include <sys/socket.h>

#include <cerrno>

namespace tenvarix::common {

int worker_wait_readable(const WorkerThread& self, const UdpSocket* const* sockets, int count) {
  const int wake = self.wake_fd.load(std::memory_order_acquire);
  // Without a wake descriptor nothing could interrupt the sleep for a stop, so it is cut to
  // kWorkerTurnMs.
  return wait_readable(sockets, count, wake >= 0 ? -1 : kWorkerTurnMs, wake);
}

int worker_wait_readable(const WorkerThread& self, const UdpSocket& socket, int poke_fd, int max_wait_ms) {
  const UdpSocket* const one[1] = {&socket};
  const int wake = self.wake_fd.load(std::memory_order_acquire);
  int timeout = wake >= 0 ? -1 : kWorkerTurnMs;
  // The shorter limit wins, and -1 counts as endless: with a wake descriptor, a max_wait_ms of 50
  // turns -1 into 50.
  if (max_wait_ms >= 0 && (timeout < 0 || max_wait_ms < timeout)) timeout = max_wait_ms;
  return wait_readable(one, 1, timeout, wake, poke_fd);
}

int worker_receive(const WorkerThread& self, UdpSocket& socket, void* buf, size_t size,
                   SockAddr* from) {
  return worker_receive(self, socket, buf, size, from, -1);
}

int worker_receive(const WorkerThread& self, UdpSocket& socket, void* buf, size_t size, SockAddr* from,
                   int poke_fd) {
  return worker_receive(self, socket, buf, size, from, poke_fd, -1);
}

int worker_receive(const WorkerThread& self, UdpSocket& socket, void* buf, size_t size, SockAddr* from,
                   int poke_fd, int max_wait_ms) {
  const int n = socket.receive(buf, size, from, MSG_DONTWAIT);
  // Errors other than an empty queue go back at once, without a sleep.
  if (n != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
  (void)worker_wait_readable(self, socket, poke_fd, max_wait_ms);
  return -1;
}

}  // namespace tenvarix::common

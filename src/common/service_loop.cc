#include "common/service_loop.h"

namespace tenvarix::common {
namespace {

bool sleeps_in_receive(const ServiceLoop& loop) { return loop.wake != nullptr && loop.socket_count == 1; }

// The longest sleep: the service's own limit and its last turn's, none while
// the stop (and, in the receive, the wake) can end it, else at most
// kWorkerTurnMs.
int sleep_bound(const ServiceLoop& loop, bool woken) {
  int bound = loop.max_wait_ms;
  if (loop.turn_wait_ms >= 0 && (bound < 0 || loop.turn_wait_ms < bound)) bound = loop.turn_wait_ms;
  if (!woken && (bound < 0 || bound > kWorkerTurnMs)) bound = kWorkerTurnMs;
  return bound;
}

void set_receive_bound(UdpSocket& socket, int bound) {
  if (bound == 0) bound = 1;  // SO_RCVTIMEO 0 means no limit at all
  // On failure the socket keeps kServiceReceiveTimeoutMs: the loop then
  // turns at that pace, late for timers but not stuck.
  (void)socket.set_receive_timeout(bound < 0 ? 0 : static_cast<uint32_t>(bound));
}

}  // namespace

bool service_socket_open(UdpSocket& socket, const char* tag, const char* ip, uint16_t port) {
  return udp_service_open(socket, tag, ip, port, kServiceReceiveTimeoutMs);
}

void service_loop_begin(WorkerThread& self, ServiceLoop& loop) {
  if (!sleeps_in_receive(loop)) return;
  UdpSocket& socket = *loop.sockets[0];
  loop.woken = worker_has_wake(self) && loop_wake_arm(*loop.wake, socket);
  set_receive_bound(socket, sleep_bound(loop, loop.woken));
  // Before the first look at the run state: either the loop sees a stop or
  // the stop sees the wake (worker_stop).
  self.stop_wake.store(loop.wake);
}

void service_loop_end(WorkerThread& self, ServiceLoop& loop) {
  if (!sleeps_in_receive(loop)) return;
  self.stop_wake.store(nullptr);
  loop_wake_disarm(*loop.wake);
  (void)loop.sockets[0]->set_receive_timeout(kServiceReceiveTimeoutMs);
}

int service_receive(const WorkerThread& self, ServiceLoop& loop, int& socket) {
  int n;
  if (sleeps_in_receive(loop)) {
    socket = 0;
    n = receive_batch_waiting(*loop.sockets[0], loop.slots, loop.slot_count);
  } else {
    const UdpSocket* const* sockets = loop.sockets;
    const int wake = self.wake_fd.load(std::memory_order_acquire);
    socket = wait_readable(sockets, loop.socket_count, sleep_bound(loop, wake >= 0), wake);
    if (socket < 0) return 0;
    n = receive_batch_now(*loop.sockets[socket], loop.slots, loop.slot_count);
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return n;
}

void service_loop_turn_wait(ServiceLoop& loop, int wait_ms) {
  if (wait_ms == loop.turn_wait_ms) return;
  const int before = sleep_bound(loop, loop.woken);
  loop.turn_wait_ms = wait_ms;
  const int after = sleep_bound(loop, loop.woken);
  // A loop that sleeps in poll takes its bound at each sleep.
  if (after != before && sleeps_in_receive(loop)) set_receive_bound(*loop.sockets[0], after);
}

void service_error_pause(const WorkerThread& self) {
  const UdpSocket* const none[1] = {nullptr};
  (void)wait_readable(none, 1, kWorkerTurnMs, self.wake_fd.load(std::memory_order_acquire));
}

}  // namespace tenvarix::common

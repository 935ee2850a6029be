#include "common/service_loop.h"

namespace tenvarix::common {

bool service_socket_open(UdpSocket& socket, const char* tag, const char* ip, uint16_t port) {
  return udp_service_open(socket, tag, ip, port, kServiceReceiveTimeoutMs);
}

bool batch_sleep_begin(const WorkerThread& self, UdpSocket& socket, LoopWake& wake, int max_wait_ms) {
  const bool woken = worker_has_wake(self) && loop_wake_arm(wake, socket);
  batch_sleep_bound(socket, woken, max_wait_ms);
  return woken;
}

void batch_sleep_bound(UdpSocket& socket, bool woken, int max_wait_ms) {
  int bound = max_wait_ms;
  if (!woken && (bound < 0 || bound > kWorkerTurnMs)) bound = kWorkerTurnMs;
  if (bound == 0) bound = 1;  // SO_RCVTIMEO 0 means no limit at all
  // On failure the socket keeps kServiceReceiveTimeoutMs: the loop then
  // turns at that pace, late for timers but not stuck.
  (void)socket.set_receive_timeout(bound < 0 ? 0 : static_cast<uint32_t>(bound));
}

void batch_sleep_end(UdpSocket& socket, LoopWake& wake) {
  loop_wake_disarm(wake);
  (void)socket.set_receive_timeout(kServiceReceiveTimeoutMs);
}

void batch_error_pause(const WorkerThread& self) {
  const UdpSocket* const none[1] = {nullptr};
  (void)wait_readable(none, 1, kWorkerTurnMs, self.wake_fd.load(std::memory_order_acquire));
}

}  // namespace tenvarix::common

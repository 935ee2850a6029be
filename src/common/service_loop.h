// The receive loop of a service on one socket (SIP, CDR, SNTP): every
// datagram that arrives while the worker runs is counted and handed to the
// service, which answers it or not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/metrics.h"
#include "common/service_wait.h"
#include "common/udp_batch.h"
#include "common/udp_socket.h"
#include "common/worker_thread.h"

namespace tenvarix::common {

// The receive time-out of a service socket. It only bounds a blocking
// receive: the loop never blocks in recvfrom but sleeps in worker_receive
// until a datagram or the stop.
constexpr uint32_t kServiceReceiveTimeoutMs = 200;

// udp_service_open with kServiceReceiveTimeoutMs; logs its failures as that does.
[[nodiscard]] bool service_socket_open(UdpSocket& socket, const char* tag, const char* ip,
                                       uint16_t port);

// While `self` runs: receives each datagram of 1 to max_length bytes into
// buffer (max_length + 1 bytes: a NUL follows the datagram), counts it under
// `counter` and calls handle(length, sender). Empty datagrams, longer ones
// (dropped whole), errors and wake-ups only lead back to the run-state check.
template <typename Handle>
void serve_datagrams(const WorkerThread& self, UdpSocket& socket, char* buffer, size_t max_length,
                     Counter counter, Handle&& handle) {
  while (worker_running(self)) {
    SockAddr sender{};
    const int length = worker_receive(self, socket, buffer, max_length, &sender);
    if (length <= 0) continue;
    metrics_count(counter);
    buffer[length] = '\0';
    handle(static_cast<size_t>(length), sender);
  }
}

// serve_datagrams that also calls turn() after every datagram and whenever
// poke_fd (-1: none) wakes the loop: the place where the service's own
// thread takes work that other threads hand it.
template <typename Handle, typename Turn>
void serve_datagrams(const WorkerThread& self, UdpSocket& socket, char* buffer, size_t max_length,
                     Counter counter, int poke_fd, Handle&& handle, Turn&& turn) {
  serve_datagrams(self, socket, buffer, max_length, counter, poke_fd, -1, handle, turn);
}
// With max_wait_ms >= 0 the loop also turns at least that often while no
// datagram comes: the form for a body with timers of its own.
template <typename Handle, typename Turn>
void serve_datagrams(const WorkerThread& self, UdpSocket& socket, char* buffer, size_t max_length,
                     Counter counter, int poke_fd, int max_wait_ms, Handle&& handle, Turn&& turn) {
  while (worker_running(self)) {
    SockAddr sender{};
    const int length = worker_receive(self, socket, buffer, max_length, &sender, poke_fd, max_wait_ms);
    if (length > 0) {
      metrics_count(counter);
      buffer[length] = '\0';
      handle(static_cast<size_t>(length), sender);
    }
    turn();
  }
}

// A receive area for serve_datagram_batches: kDatagramBatchMax buffers of
// Capacity bytes, each with room for the NUL after its datagram. Large (a
// few tens of kilobytes for SIP): keep it in static or thread storage.
template <size_t Capacity>
struct DatagramBatchArea {
  char buffers[kDatagramBatchMax][Capacity + 1];
  BatchSlot slots[kDatagramBatchMax];
};

// serve_datagrams for a service that gains from taking whatever is waiting
// in one system call: each turn of the loop receives up to kDatagramBatchMax datagrams at once and calls
// handle(text, length, sender) for each of 1 to Capacity bytes, in arrival
// order, NUL-terminated in its own buffer (valid until the handler returns),
// and turn() after each of them; empty and oversized ones are passed over
// as there. Then end_turn(): the one point where a service sends what its
// handlers of the turn left to send. With nothing waiting it sleeps until a
// datagram, its stop, poke_fd (-1: none) or max_wait_ms (-1: no limit of its
// own), and calls turn() and end_turn() once it wakes.
template <size_t Capacity, typename Handle, typename Turn, typename EndTurn>
void serve_datagram_batches(const WorkerThread& self, UdpSocket& socket,
                            DatagramBatchArea<Capacity>& area, Counter counter, int poke_fd,
                            int max_wait_ms, Handle&& handle, Turn&& turn, EndTurn&& end_turn) {
  for (int i = 0; i < kDatagramBatchMax; ++i) {
    area.slots[i].data = area.buffers[i];
    area.slots[i].capacity = Capacity;
  }
  // After a batch the loop receives once more before it sleeps, even when
  // the batch did not fill its slots: under load the next datagrams come in
  // while a batch is handled, and a receive takes them in one system call
  // where going to sleep first costs the wait and then the receive. Measured
  // with perf trace at 2000 calls/s, sleeping first after a partial batch
  // made more system calls per call, not fewer.
  while (worker_running(self)) {
    const int n = receive_batch(socket, area.slots, kDatagramBatchMax);
    if (n <= 0) {
      (void)worker_wait_readable(self, socket, poke_fd, max_wait_ms);
      turn();
      end_turn();  // what the turn's own work (timers, a reload) left to send
      continue;
    }
    for (int i = 0; i < n; ++i) {
      BatchSlot& slot = area.slots[i];
      if (slot.length == 0 || slot.oversized) continue;
      metrics_count(counter);
      slot.data[slot.length] = '\0';
      handle(static_cast<const char*>(slot.data), slot.length, slot.peer);
      turn();
    }
    end_turn();
  }
}

}  // namespace tenvarix::common

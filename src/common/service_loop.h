// The receive loop of a service on one socket (SIP, CDR, SNTP): every
// datagram that arrives while the worker runs is counted and handed to the
// service, which answers it or not.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/loop_wake.h"
#include "common/metrics.h"
#include "common/service_wait.h"
#include "common/udp_batch.h"
#include "common/udp_socket.h"
#include "common/worker_thread.h"

namespace tenvarix::common {

// The receive time-out of a service socket. It only bounds a blocking
// receive: serve_datagrams never blocks in recvfrom but sleeps in
// worker_receive until a datagram or the stop, and serve_datagram_batches
// sets a time-out of its own while it sleeps in its receive.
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

// For serve_datagram_batches: arms `wake` with `socket` and gives the socket
// the receive time-out that bounds the loop's sleep: max_wait_ms, none while
// both the stop and `wake` can end it, else at most kWorkerTurnMs; returns
// whether the wake is armed. batch_sleep_bound sets that time-out again for
// a new max_wait_ms. batch_sleep_end disarms the wake and gives the socket
// back its kServiceReceiveTimeoutMs. batch_error_pause sleeps up to
// kWorkerTurnMs or until the stop, for a receive that failed other than by
// its time-out.
bool batch_sleep_begin(const WorkerThread& self, UdpSocket& socket, LoopWake& wake, int max_wait_ms);
void batch_sleep_bound(UdpSocket& socket, bool woken, int max_wait_ms);
void batch_sleep_end(UdpSocket& socket, LoopWake& wake);
void batch_error_pause(const WorkerThread& self);

// A receive area for serve_datagram_batches: kDatagramBatchMax buffers of
// Capacity bytes, each with room for the NUL after its datagram. Large (a
// few tens of kilobytes for SIP): keep it in static or thread storage.
template <size_t Capacity>
struct DatagramBatchArea {
  char buffers[kDatagramBatchMax][Capacity + 1];
  BatchSlot slots[kDatagramBatchMax];
};

// serve_datagrams for a service that gains from taking whatever is waiting
// in one system call: each turn of the loop sleeps in one receive until a
// datagram comes, then takes up to kDatagramBatchMax of those waiting and
// calls handle(text, length, sender) for each of 1 to Capacity bytes, in
// arrival order, NUL-terminated in its own buffer (valid until the handler
// returns), and turn() after each of them; empty and oversized ones are
// passed over as there. Then end_turn(): the one point where a service sends
// what its handlers of the turn left to send.
//
// The sleep is the receive itself (no separate wait, no receive that finds
// nothing): what ends it is a datagram, so `wake` is armed with the socket
// and whoever has work for the service sends it a wake (loop_wake_send),
// as the stop does. A turn that brought no datagram, a wake or max_wait_ms
// (-1: no limit of its own) without one, calls turn() and end_turn() once.
// Without a stop handle or an armed wake the sleep lasts kWorkerTurnMs at
// most, so the loop still sees its stop and its work. A turn() that returns
// an int names the longest the next sleep may last (ms; -1: max_wait_ms
// alone bounds it): the last turn before a sleep decides it.
template <size_t Capacity, typename Handle, typename Turn, typename EndTurn>
void serve_datagram_batches(WorkerThread& self, UdpSocket& socket, DatagramBatchArea<Capacity>& area,
                            Counter counter, LoopWake& wake, int max_wait_ms, Handle&& handle, Turn&& turn,
                            EndTurn&& end_turn) {
  for (int i = 0; i < kDatagramBatchMax; ++i) {
    area.slots[i].data = area.buffers[i];
    area.slots[i].capacity = Capacity;
  }
  constexpr bool kTurnBoundsSleep = std::is_same_v<decltype(turn()), int>;
  const bool woken = batch_sleep_begin(self, socket, wake, max_wait_ms);
  int bound_ms = max_wait_ms;  // the time-out the socket has now
  int turn_wait_ms = -1;
  const auto take_turn = [&] {
    if constexpr (kTurnBoundsSleep) {
      turn_wait_ms = turn();
    } else {
      turn();
    }
  };
  // Before the first look at the run state: either this loop sees a stop or
  // the stop sees the wake (worker_stop).
  self.stop_wake.store(&wake);
  while (worker_running(self)) {
    const int n = receive_batch_waiting(socket, area.slots, kDatagramBatchMax);
    if (n <= 0 && errno != EAGAIN && errno != EWOULDBLOCK) batch_error_pause(self);
    bool handled = false;
    for (int i = 0; i < n; ++i) {
      BatchSlot& slot = area.slots[i];
      if (slot.length == 0 || slot.oversized) continue;
      metrics_count(counter);
      slot.data[slot.length] = '\0';
      handle(static_cast<const char*>(slot.data), slot.length, slot.peer);
      take_turn();
      handled = true;
    }
    if (!handled) take_turn();  // a wake, a time-out: the service's own work
    end_turn();
    if constexpr (kTurnBoundsSleep) {
      // Set again only when it changes: a loop whose turns ask for nothing
      // makes no system call for it.
      const int wanted_ms =
          turn_wait_ms < 0 ? max_wait_ms : (max_wait_ms < 0 || turn_wait_ms < max_wait_ms ? turn_wait_ms : max_wait_ms);
      if (wanted_ms != bound_ms) {
        batch_sleep_bound(socket, woken, wanted_ms);
        bound_ms = wanted_ms;
      }
    }
  }
  self.stop_wake.store(nullptr);
  batch_sleep_end(socket, wake);
}

}  // namespace tenvarix::common

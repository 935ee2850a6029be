// The receive loop of every UDP service (SIP, CDR, STUN, SNTP): while the
// worker runs, each datagram that arrives on one of the service's sockets is
// counted and handed to the service, which answers it or not.
//
// One loop, serve_service_datagrams; serve_datagrams and
// serve_datagram_batches are its two common forms (one socket, the caller's
// buffer; one socket, a batch area and a turn).
#pragma once

#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "common/loop_wake.h"
#include "common/metrics.h"
#include "common/udp_batch.h"
#include "common/udp_socket.h"
#include "common/worker_thread.h"

namespace tenvarix::common {

// The receive time-out of a service socket. It only bounds a blocking
// receive: the loop either sleeps in poll until a datagram or the stop, or
// sets a time-out of its own while it sleeps in its receive.
constexpr uint32_t kServiceReceiveTimeoutMs = 200;

// udp_service_open with kServiceReceiveTimeoutMs; logs its failures as that does.
[[nodiscard]] bool service_socket_open(UdpSocket& socket, const char* tag, const char* ip, uint16_t port);

// The most sockets one loop serves: STUN's primary and alternate port.
constexpr int kServiceSocketMax = 2;

// What one service's loop receives on and how it sleeps.
//
// With a wake and one socket the sleep is the receive itself (no separate
// wait, no receive that finds nothing): what ends it is a datagram, so the
// wake is armed with the socket and whoever has work for the service sends
// it a wake (loop_wake_send), as the stop does. Without a wake the loop
// sleeps in poll on its sockets and its worker's stop descriptor, and takes
// what waits on the first readable socket, the earlier socket first. Either
// sleep lasts max_wait_ms at most (-1: no limit of its own); without a stop
// handle or an armed wake at most kWorkerTurnMs, so the loop still sees its
// stop and its work. A service whose turn() returns an int bounds the sleep
// after that turn as well (ms; -1: no bound of its own): turn_wait_ms.
struct ServiceLoop {
  UdpSocket* sockets[kServiceSocketMax] = {};
  int socket_count = 0;
  BatchSlot* slots = nullptr;  // a turn's datagrams go here, in arrival order
  int slot_count = 0;          // 1 .. kDatagramBatchMax
  Counter counter;
  LoopWake* wake = nullptr;  // only with one socket
  int max_wait_ms = -1;
  int turn_wait_ms = -1;  // the last turn's bound; the loop keeps it
  bool woken = false;     // the wake is armed (service_loop_begin)
};

// One datagram as the loop hands it over: `length` bytes at `text` with a
// NUL after them, in the loop's receive area (valid until the handler
// returns), from `sender`, on the loop's socket of index `socket`.
struct ServiceDatagram {
  const char* text;
  size_t length;
  SockAddr sender;
  int socket;
};

// The loop's steps that do not depend on the service (service_loop.cc).
void service_loop_begin(WorkerThread& self, ServiceLoop& loop);
void service_loop_end(WorkerThread& self, ServiceLoop& loop);
// Sleeps as ServiceLoop says, then takes what waits on one socket into the
// slots. Returns how many slots it filled and sets `socket`; 0 when the
// sleep ended without a datagram (time-out, wake, stop); -1 when the receive
// failed otherwise (errno kept).
int service_receive(const WorkerThread& self, ServiceLoop& loop, int& socket);
// Sleeps up to kWorkerTurnMs or until the stop, after a failed receive.
void service_error_pause(const WorkerThread& self);
// A turn's bound on the next sleep; the socket's receive time-out is set
// again only when the bound changes, so turns that ask the same cost no
// system call.
void service_loop_turn_wait(ServiceLoop& loop, int wait_ms);

// The optional parts of a service, below.
template <typename Service>
concept ServiceTurns = requires(Service& s) {
  s.turn();
};
template <typename Service>
concept ServiceTurnsBoundSleep = requires(Service& s) {
  { s.turn() } -> std::same_as<int>;
};
template <typename Service>
concept ServiceEndsTurns = requires(Service& s) {
  s.end_turn();
};
template <typename Service>
concept ServiceHearsCut = requires(Service& s, const ServiceDatagram& d) {
  s.cut_datagram(d);
};
template <typename Service>
concept ServiceHearsEmpty = requires(Service& s, const ServiceDatagram& d) {
  s.empty_datagram(d);
};
template <typename Service>
concept ServiceHearsErrors = requires(Service& s) {
  s.receive_error(0);
};

// service.turn(), keeping the bound on the next sleep of a turn that gives one.
template <typename Service>
void take_service_turn(Service& service, int& turn_wait_ms) {
  if constexpr (ServiceTurnsBoundSleep<Service>) {
    turn_wait_ms = service.turn();
  } else {
    service.turn();
  }
}

// While `self` runs: each turn sleeps and receives as ServiceLoop says, then
// calls service.datagram(d) for each datagram of 1 to its slot's capacity
// bytes, counted under loop.counter, and service.turn() after each of them;
// a turn that handed over none (a wake, a time-out) calls turn() once. Then
// service.end_turn(): the one point where a service sends what its handlers
// of the turn left to send. A turn() that returns an int bounds the next
// sleep: the last turn before it decides. turn and end_turn are optional,
// and so are the hooks for what else a receive brings; without them it is
// passed over uncounted:
//   cut_datagram(d)   a datagram longer than its slot: its first bytes, cut
//                     to the capacity, counted and turned like a datagram;
//   empty_datagram(d) an empty datagram (a loop's wake is one);
//   receive_error(e)  a failed receive, with its errno, before the pause.
template <typename Service>
void serve_service_datagrams(WorkerThread& self, ServiceLoop& loop, Service& service) {
  int turn_wait_ms = -1;
  service_loop_begin(self, loop);
  while (worker_running(self)) {
    int socket = 0;
    const int n = service_receive(self, loop, socket);
    if (n < 0) {
      if constexpr (ServiceHearsErrors<Service>) service.receive_error(errno);
      service_error_pause(self);
    }
    bool handled = false;
    for (int i = 0; i < n; ++i) {
      BatchSlot& slot = loop.slots[i];
      const ServiceDatagram datagram{slot.data, slot.length, slot.peer, socket};
      if (slot.length == 0) {
        if constexpr (ServiceHearsEmpty<Service>) service.empty_datagram(datagram);
        continue;
      }
      if (slot.oversized && !ServiceHearsCut<Service>) continue;
      metrics_count(loop.counter);
      slot.data[slot.length] = '\0';
      if constexpr (ServiceHearsCut<Service>) {
        if (slot.oversized) {
          service.cut_datagram(datagram);
        } else {
          service.datagram(datagram);
        }
      } else {
        service.datagram(datagram);
      }
      if constexpr (ServiceTurns<Service>) take_service_turn(service, turn_wait_ms);
      handled = true;
    }
    if constexpr (ServiceTurns<Service>) {
      if (!handled) take_service_turn(service, turn_wait_ms);  // a wake, a time-out: the service's own work
    }
    if constexpr (ServiceEndsTurns<Service>) service.end_turn();
    if constexpr (ServiceTurnsBoundSleep<Service>) service_loop_turn_wait(loop, turn_wait_ms);
  }
  service_loop_end(self, loop);
}

// While `self` runs: receives each datagram of 1 to max_length bytes into
// buffer (max_length + 1 bytes: a NUL follows the datagram), one at a time,
// counts it under `counter` and calls handle(length, sender). Empty
// datagrams, longer ones (dropped whole), errors and the stop only lead back
// to the run-state check.
template <typename Handle>
void serve_datagrams(WorkerThread& self, UdpSocket& socket, char* buffer, size_t max_length, Counter counter,
                     Handle&& handle) {
  BatchSlot slot;
  slot.data = buffer;
  slot.capacity = max_length;
  ServiceLoop loop{.sockets = {&socket}, .socket_count = 1, .slots = &slot, .slot_count = 1, .counter = counter};
  struct {
    Handle& handle;
    void datagram(const ServiceDatagram& d) { handle(d.length, d.sender); }
  } service{handle};
  serve_service_datagrams(self, loop, service);
}

// A receive area for serve_datagram_batches: kDatagramBatchMax buffers of
// Capacity bytes, each with room for the NUL after its datagram. Large (a
// few tens of kilobytes for SIP): keep it in static or thread storage.
template <size_t Capacity>
struct DatagramBatchArea {
  char buffers[kDatagramBatchMax][Capacity + 1];
  BatchSlot slots[kDatagramBatchMax];
};

// Points the loop's slots at `area`.
template <size_t Capacity>
void service_loop_area(ServiceLoop& loop, DatagramBatchArea<Capacity>& area) {
  for (int i = 0; i < kDatagramBatchMax; ++i) {
    area.slots[i].data = area.buffers[i];
    area.slots[i].capacity = Capacity;
  }
  loop.slots = area.slots;
  loop.slot_count = kDatagramBatchMax;
}

// The loop for a service that gains from taking whatever is waiting in one
// system call, asleep in its receive on `socket` with `wake`: each turn
// takes up to kDatagramBatchMax datagrams and calls handle(text, length,
// sender) for each of 1 to Capacity bytes, in arrival order, then turn();
// then end_turn(), as serve_service_datagrams says.
template <size_t Capacity, typename Handle, typename Turn, typename EndTurn>
void serve_datagram_batches(WorkerThread& self, UdpSocket& socket, DatagramBatchArea<Capacity>& area, Counter counter,
                            LoopWake& wake, int max_wait_ms, Handle&& handle, Turn&& turn, EndTurn&& end_turn) {
  ServiceLoop loop{
      .sockets = {&socket}, .socket_count = 1, .counter = counter, .wake = &wake, .max_wait_ms = max_wait_ms};
  service_loop_area(loop, area);
  struct {
    Handle& handle;
    Turn& on_turn;
    EndTurn& on_end_turn;
    void datagram(const ServiceDatagram& d) { handle(d.text, d.length, d.sender); }
    auto turn() { return on_turn(); }
    void end_turn() { on_end_turn(); }
  } service{handle, turn, end_turn};
  serve_service_datagrams(self, loop, service);
}

}  // namespace tenvarix::common

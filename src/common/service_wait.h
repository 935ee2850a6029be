// How a service body waits for its next datagram: asleep until one arrives
// or its worker's stop is signalled, with no turn while idle.
#pragma once

#include <cstddef>

#include "common/udp_socket.h"
#include "common/worker_thread.h"

namespace tenvarix::common {

// Waits until one of the sockets is readable or a stop of `self` is
// signalled. Returns the index of the readable socket, -1 when none is
// (stop, error, or the kWorkerTurnMs turn of a record without a wake handle).
int worker_wait_readable(const WorkerThread& self, const UdpSocket* const* sockets, int count);

// UdpSocket::receive for a service loop: takes a datagram that is already
// waiting at once (one system call per datagram under load), else sleeps in
// worker_wait_readable and returns -1, so that the loop looks at its run
// state before it receives what woke it. Results as UdpSocket::receive.
int worker_receive(const WorkerThread& self, UdpSocket& socket, void* buf, size_t size, SockAddr* from);

}  // namespace tenvarix::common

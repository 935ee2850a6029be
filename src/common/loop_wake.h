// Waking a service loop that sleeps in a blocking receive on its socket.
//
// Such a sleep ends only for a datagram (or the socket's receive time-out),
// so whoever has work for the loop, or stops it, sends it one: an empty
// datagram to the socket's own address. It leaves from a socket of the
// LoopWake's own, never from the loop's, which its owner may close while
// another thread still wakes it. The loops pass empty datagrams over
// uncounted, so a wake costs one turn and nothing else, as does an empty
// datagram from anyone else.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/udp_socket.h"

namespace tenvarix::common {

struct LoopWake {
  // The sender, connected to the armed loop's address; -1 while none was
  // armed yet. Kept open for the life of the process once made, so that a
  // wake from another thread never writes to a descriptor closed under it.
  std::atomic<int> sender{-1};
  // Whether a loop is armed: a disarmed wake sends nothing.
  std::atomic<bool> armed{false};
};

// Points `wake` at `socket`'s bound address (a socket bound to any address
// is woken at 127.0.0.1) and arms it. Returns false when the address cannot
// be read or no sender can be made; the wake then stays disarmed.
[[nodiscard]] bool loop_wake_arm(LoopWake& wake, const UdpSocket& socket);
void loop_wake_disarm(LoopWake& wake);

// Sends the wake datagram when armed. Any thread; never blocks for long (a
// datagram to a local address), and a failure (a full receive queue, the
// loop's socket gone) is harmless: a busy loop turns anyway.
void loop_wake_send(const LoopWake& wake);

}  // namespace tenvarix::common

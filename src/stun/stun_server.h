// The STUN server (RFC 3489) on two ports of the own IPv4 address: it answers
// from the alternate port when a client asks for a change of port; having no
// second address, it answers a change of IP from the primary port.
#pragma once

#include <cstdint>

#include "common/udp_socket.h"
#include "common/worker_thread.h"
#include "stun/stun_message.h"
#include "stun/stun_reflect_limit.h"
#include "stun/stun_request.h"
#include "stun/stun_source_limit.h"

namespace tenvarix::stun {

// Owned by the STUN thread alone; the sockets close with the state.
struct StunServerState {
  StunAddress primaryAddr;    // own address, Port1
  StunAddress alternateAddr;  // own address, Port2
  common::UdpSocket myFd;     // bound to primaryAddr
  common::UdpSocket altPortFd;
  StunAccount account;
  StunReflectLimit reflect;  // answers to RESPONSE-ADDRESSes elsewhere
  StunSourceLimit* per_source;  // answers to the requesters themselves; never null while serving
  bool rfc5389;  // [Stun] Rfc5389
  uint8_t receive[kStunBufferSize];
  uint8_t response[kStunBufferSize];
};

// The longest wait of stun_process_one without a worker.
constexpr int kStunWaitMs = 200;

// Reads [Stun], resolves the own address, opens both sockets and serves while
// `self` runs; returns at once when a socket cannot be opened.
void stun_server_run(common::WorkerThread& self);

// Binds myFd and altPortFd to the two addresses; on failure logs why, closes
// what was opened and returns false.
[[nodiscard]] bool stun_server_open(StunServerState& state);

// Waits up to kStunWaitMs for one datagram on either socket, answers it.
// Always returns true.
bool stun_process_one(StunServerState& state);
// The same, waiting until a datagram arrives or a stop of `self` is
// signalled (kWorkerTurnMs turns when its record has no wake handle).
bool stun_process_one(StunServerState& state, const common::WorkerThread& self);

}  // namespace tenvarix::stun

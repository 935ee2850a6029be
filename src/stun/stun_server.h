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
  StunAddress primary_address;         // own address, Port1
  StunAddress alternate_address;       // own address, Port2
  common::UdpSocket primary_socket;    // bound to primary_address
  common::UdpSocket alternate_socket;  // bound to alternate_address
  StunAccount account;
  StunReflectLimit reflect;     // answers to RESPONSE-ADDRESSes elsewhere
  StunSourceLimit* per_source;  // answers to the requesters themselves; never null while serving
  bool rfc5389;                 // [Stun] Rfc5389
  uint8_t response[kStunBufferSize];
};

// Reads [Stun], resolves the own address, opens both sockets and serves while
// `self` runs (the services' receive loop, asleep until a datagram comes on
// either socket or the stop); returns at once when a socket cannot be opened.
void stun_server_run(common::WorkerThread& self);

// Binds primary_socket and alternate_socket to the two addresses; on failure
// logs why, closes what was opened and returns false.
[[nodiscard]] bool stun_server_open(StunServerState& state);

// Answers one datagram of `size` bytes (the first kStunBufferSize of a
// longer one) that came from `from` on `socket`, one of the state's two:
// logs it, drops it when it is too long, sends the answer.
void stun_process_one(StunServerState& state, const common::UdpSocket& socket, const uint8_t* data, size_t size,
                      const common::SockAddr& from);

}  // namespace tenvarix::stun

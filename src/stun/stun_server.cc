#include "stun/stun_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "common/service_wait.h"
#include "stun/stun_address_text.h"
#include "stun/stun_reflect_limit.h"
#include "stun/stun_rfc5389.h"
#include "stun/stun_settings.h"

namespace tenvarix::stun {
namespace {

constexpr int kOversizeDatagram = 2047;  // this many bytes or more: dropped

// The one server's bound on answers to requesters, used by its thread alone.
StunSourceLimit g_per_source;

common::SockAddr to_sockaddr(const StunAddress& a) {
  common::SockAddr addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(a.port);
  addr.sin_addr.s_addr = htonl(a.ip);
  return addr;
}

StunAddress from_sockaddr(const common::SockAddr& addr) {
  return StunAddress{0, 1, ntohs(addr.sin_port), ntohl(addr.sin_addr.s_addr)};
}

bool open_bound(common::UdpSocket& socket, const StunAddress& address) {
  if (!socket.open()) {
    common::log_event("STUN: Could not create a UDP socket (err:%d)", errno);
    return false;
  }
  (void)socket.set_receive_buffer(common::kServiceReceiveBuffer);
  errno = 0;
  if (socket.bind(to_sockaddr(address))) return true;
  const int error = errno;
  if (error == EADDRINUSE) {
    common::log_event("Port %d for receiving UDP is in use", address.port);
  } else if (error == EADDRNOTAVAIL) {
    // Not a local address: "Can't open" alone tells the operator.
  } else if (error == 0) {
    common::log_event("Could not bind socket");
  } else {
    common::log_event("Could not bind UDP receive port, err(%d) %s", error, strerror(error));
  }
  socket.close();
  return false;
}

void log_receive_error(int error) {
  if (error == ECONNRESET) {
    common::log_event("STUN: Error connection reset - host not reachable");
  } else if (error == ENOTSOCK) {
    common::log_event("STUN: Error fd not a socket");
  } else {
    common::log_event("STUN: Socket Error = %d", error);
  }
}

void send_answer(const common::UdpSocket& socket, const uint8_t* data, size_t size,
                 const StunAddress& destination) {
  const int sent = socket.send_to(data, size, to_sockaddr(destination));
  if (sent < 0) {
    const int error = errno;
    if (error == EHOSTUNREACH || error == ECONNREFUSED || error == EHOSTDOWN) return;
    if (error == EAFNOSUPPORT) {
      common::log_event("STUN err: EAF NO SUPPORT in send");
    } else {
      common::log_event("STUN err(%d): %s in send", error, strerror(error));
    }
  } else if (sent == 0) {
    common::log_event("no data sent in send");
  } else if (static_cast<size_t>(sent) < size) {
    common::log_event("STUN: only %d out of %d bytes sent", sent, static_cast<int>(size));
  }
}

// Receives one datagram from the readable socket; its length, or -1 when
// there is nothing to answer (after its log line).
int receive_one(const common::UdpSocket& socket, uint8_t (&buffer)[kStunBufferSize],
                StunAddress& sender) {
  common::SockAddr from{};
  socklen_t from_size = sizeof from;
  // Without MSG_TRUNC a longer datagram arrives cut to the buffer's size,
  // which the oversize rule then drops.
  const ssize_t n = recvfrom(socket.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                             &from_size);
  if (n < 0) {
    log_receive_error(errno);
    return -1;
  }
  if (n == 0) {
    common::log_event("STUN: socket closed ? zero len.");
    return -1;
  }
  common::metrics_count(common::Counter::kStunDatagrams);
  sender = from_sockaddr(from);
  char text[kStunAddressTextSize];
  stun_address_text(sender, text);
  common::log_event("STUN: gotMessage from %s.", text);
  return static_cast<int>(n);
}

// With [Stun] Rfc5389, a Binding Request carrying the magic cookie is
// answered (or dropped) here, from the socket it arrived on as RFC 5389
// §7.3.1 has it; false leaves the datagram to the classic server.
bool answered_as_rfc5389(StunServerState& state, const common::UdpSocket& socket, size_t n,
                         const StunAddress& sender) {
  if (!state.rfc5389 || !stun_is_rfc5389_binding(state.receive, n)) return false;
  const size_t size = stun_rfc5389_answer(state.receive, n, sender, state.response);
  if (size > 0 && stun_source_allowed(*state.per_source, sender, sender, common::tick_ms())) {
    send_answer(socket, state.response, size, sender);
  }
  return true;
}

// Answers one datagram from sockets[ready] (-1: none arrived).
bool answer_ready(StunServerState& state, const common::UdpSocket* const* sockets, int ready) {
  if (ready < 0) return true;
  StunAddress sender{};
  const int n = receive_one(*sockets[ready], state.receive, sender);
  if (n < 0 || n >= kOversizeDatagram) return true;
  if (answered_as_rfc5389(state, *sockets[ready], static_cast<size_t>(n), sender)) return true;
  StunAnswer answer;
  if (!stun_handle_request(state.receive, static_cast<size_t>(n), sender, state.primaryAddr,
                           state.alternateAddr, state.account, answer)) {
    common::log_event("Failed to parse message");
    return true;
  }
  const size_t size =
      stun_encode_message(answer.response, state.response, answer.with_integrity, answer.integrity_key);
  if (answer.destination.ip == 0 || answer.destination.port == 0) return true;
  const uint32_t now_ms = common::tick_ms();
  if (!stun_reflect_allowed(state.reflect, sender, answer.destination, now_ms)) return true;
  if (!stun_source_allowed(*state.per_source, sender, answer.destination, now_ms)) return true;
  const bool from_alternate = answer.change_port && !answer.change_ip;
  send_answer(from_alternate ? state.altPortFd : state.myFd, state.response, size, answer.destination);
  return true;
}

}  // namespace

bool stun_server_open(StunServerState& state) {
  char text[kStunAddressTextSize];
  stun_address_text(state.primaryAddr, text);
  if (!open_bound(state.myFd, state.primaryAddr)) {
    common::log_event("STUN: Can't open %s", text);
    return false;
  }
  common::log_event("Opened %s, info.myFd=%d.", text, state.myFd.fd());
  stun_address_text(state.alternateAddr, text);
  if (!open_bound(state.altPortFd, state.alternateAddr)) {
    common::log_event("STUN: Can't open %s", text);
    state.myFd.close();
    return false;
  }
  common::log_event("Opened %s, info.altPortFd=%d.", text, state.altPortFd.fd());
  return true;
}

bool stun_process_one(StunServerState& state) {
  const common::UdpSocket* sockets[2] = {&state.myFd, &state.altPortFd};
  return answer_ready(state, sockets, common::wait_readable(sockets, 2, kStunWaitMs));
}

bool stun_process_one(StunServerState& state, const common::WorkerThread& self) {
  const common::UdpSocket* sockets[2] = {&state.myFd, &state.altPortFd};
  return answer_ready(state, sockets, common::worker_wait_readable(self, sockets, 2));
}

void stun_server_run(common::WorkerThread& self) {
  const StunSettings settings = stun_read_settings();
  // Read once, after the SIP server has established its own address.
  const uint32_t own_ip = stun_own_address();
  static_assert(sizeof(StunServerState) < 8192, "the state lives on the thread's stack");
  StunServerState state{};
  state.primaryAddr = StunAddress{0, 1, settings.port1, own_ip};
  state.alternateAddr = StunAddress{0, 1, settings.port2, own_ip};
  state.account = settings.account;
  state.reflect.per_second = settings.reflect_per_second;
  state.rfc5389 = settings.rfc5389;
  stun_source_limit_reset(g_per_source, settings.per_source_per_second);
  state.per_source = &g_per_source;
  if (!stun_server_open(state)) return;
  common::log_event("Start STUN server (port %d, %d)", settings.port1, settings.port2);
  while (common::worker_running(self)) stun_process_one(state, self);
}

}  // namespace tenvarix::stun

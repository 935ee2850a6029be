#include "stun/stun_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "common/service_loop.h"
#include "stun/stun_address_text.h"
#include "stun/stun_reflect_limit.h"
#include "stun/stun_rfc5389.h"
#include "stun/stun_settings.h"

namespace tenvarix::stun {
namespace {

constexpr int kOversizeDatagram = 2047;  // this many bytes or more: dropped

// The loop's receive area, the STUN thread's alone; static, as it is too
// large for the thread's stack. A datagram longer than a buffer arrives cut
// to it, is logged as every datagram is, and the oversize rule drops it.
common::DatagramBatchArea<kStunBufferSize> g_receive_area;
// The one server's bound on answers to requesters, used by its thread alone.
StunSourceLimit g_per_source;

// StunAddress keeps port and IP in host byte order; the swap to and from network order belongs in
// this function and from_sockaddr alone.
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
  // Cleared so that a bind that fails without setting errno ends up in the error == 0 case below,
  // not under a stale code.
  errno = 0;
  if (socket.bind(to_sockaddr(address))) return true;
  // Saved at once, since the logging calls below may change errno.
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

void send_answer(const common::UdpSocket& socket, const uint8_t* data, size_t size, const StunAddress& destination) {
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

// With [Stun] Rfc5389, a Binding Request carrying the magic cookie is
// answered (or dropped) here, from the socket it arrived on as RFC 5389
// §7.3.1 has it; false leaves the datagram to the classic server.
bool answered_as_rfc5389(StunServerState& state, const common::UdpSocket& socket, const uint8_t* data, size_t n,
                         const StunAddress& sender) {
  if (!state.rfc5389 || !stun_is_rfc5389_binding(data, n)) return false;
  const size_t size = stun_rfc5389_answer(data, n, sender, state.response);
  if (size > 0 && stun_source_allowed(*state.per_source, sender, sender, common::tick_ms())) {
    send_answer(socket, state.response, size, sender);
  }
  return true;
}

// The STUN thread's part of the services' receive loop: every datagram is
// logged, a cut one too, and so is what a receive brings instead of one.
struct StunService {
  StunServerState& state;
  void datagram(const common::ServiceDatagram& d) {
    stun_process_one(state, d.socket == 0 ? state.primary_socket : state.alternate_socket,
                     reinterpret_cast<const uint8_t*>(d.text), d.length, d.sender);
  }
  void cut_datagram(const common::ServiceDatagram& d) { datagram(d); }
  void empty_datagram(const common::ServiceDatagram&) { common::log_event("STUN: socket closed ? zero len."); }
  void receive_error(int error) { log_receive_error(error); }
};

}  // namespace

bool stun_server_open(StunServerState& state) {
  char text[kStunAddressTextSize];
  stun_address_text(state.primary_address, text);
  if (!open_bound(state.primary_socket, state.primary_address)) {
    common::log_event("STUN: Can't open %s", text);
    return false;
  }
  common::log_event("Opened %s, info.myFd=%d.", text, state.primary_socket.fd());
  stun_address_text(state.alternate_address, text);
  if (!open_bound(state.alternate_socket, state.alternate_address)) {
    common::log_event("STUN: Can't open %s", text);
    state.primary_socket.close();
    return false;
  }
  common::log_event("Opened %s, info.altPortFd=%d.", text, state.alternate_socket.fd());
  return true;
}

void stun_process_one(StunServerState& state, const common::UdpSocket& socket, const uint8_t* data, size_t size,
                      const common::SockAddr& from) {
  const StunAddress sender = from_sockaddr(from);
  char text[kStunAddressTextSize];
  stun_address_text(sender, text);
  common::log_event("STUN: gotMessage from %s.", text);
  if (size >= kOversizeDatagram) return;
  if (answered_as_rfc5389(state, socket, data, size, sender)) return;
  StunAnswer answer;
  if (!stun_handle_request(data, size, sender, state.primary_address, state.alternate_address, state.account, answer)) {
    common::log_event("Failed to parse message");
    return;
  }
  const size_t length =
      stun_encode_message(answer.response, state.response, answer.with_integrity, answer.integrity_key);
  if (answer.destination.ip == 0 || answer.destination.port == 0) return;
  const uint32_t now_ms = common::tick_ms();
  if (!stun_reflect_allowed(state.reflect, sender, answer.destination, now_ms)) return;
  if (!stun_source_allowed(*state.per_source, sender, answer.destination, now_ms)) return;
  const bool from_alternate = answer.change_port && !answer.change_ip;
  send_answer(from_alternate ? state.alternate_socket : state.primary_socket, state.response, length,
              answer.destination);
}

void stun_server_run(common::WorkerThread& self) {
  const StunSettings settings = stun_read_settings();
  // Read once, after the SIP server has established its own address.
  const uint32_t own_ip = stun_own_address();
  static_assert(sizeof(StunServerState) < 8192, "the state lives on the thread's stack");
  StunServerState state{};
  state.primary_address = StunAddress{0, 1, settings.port1, own_ip};
  state.alternate_address = StunAddress{0, 1, settings.port2, own_ip};
  state.account = settings.account;
  state.reflect.per_second = settings.reflect_per_second;
  state.rfc5389 = settings.rfc5389;
  stun_source_limit_reset(g_per_source, settings.per_source_per_second);
  state.per_source = &g_per_source;
  if (!stun_server_open(state)) return;
  common::log_event("Start STUN server (port %d, %d)", settings.port1, settings.port2);
  // The primary socket first: with both readable, it is served first.
  common::ServiceLoop loop{.sockets = {&state.primary_socket, &state.alternate_socket},
                           .socket_count = 2,
                           .counter = common::Counter::kStunDatagrams};
  common::service_loop_area(loop, g_receive_area);
  StunService service{state};
  common::serve_service_datagrams(self, loop, service);
}

}  // namespace tenvarix::stun

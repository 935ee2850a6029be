// The relay rewrite of a routed call's messages, by the rules of a stateless
// proxy (RFC 3261 16.11): every request, either way, leaves with the
// system's Via on top under a branch derived from the transaction it belongs
// to, and Max-Forwards one lower; every response must carry the system's
// Via on top, loses it, and goes where the next Via says. The Contact host
// and port are replaced while [Replace] Contact is on. Nothing is kept per
// transaction: the Call-ID finds the channel, the Vias find the way back.
#pragma once

#include <cstddef>

#include "channels/channel_table.h"
#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

// The rewrite of one message travelling in `direction` (towards the device,
// or from it towards the caller), received from `sender`, into out
// (out_size bytes). For a response, `to` becomes the address of the Via
// below the system's (with received and rport, RFC 3261 18.2.2, RFC 3581);
// it keeps the caller's value when that Via names no dotted address. False,
// with nothing to send, for a text that cannot be rewritten or does not
// fit, and for a response whose top Via is not the system's own.
[[nodiscard]] bool rewrite_for_forwarding(channels::ForwardDirection direction, const char* text,
                                          const common::SockAddr& sender, char* out, size_t out_size,
                                          common::SockAddr& to);

// The branch rewrite_for_forwarding gives the request `text` from `sender`
// (of the transaction it belongs to) when its attempt-th copy leaves for
// another next hop (attempt 0: the copy rewrite_for_forwarding sends). False,
// with out empty, for a request without a usable Via.
[[nodiscard]] bool relay_branch_of_attempt(const char* text, const common::SockAddr& sender, int attempt, char* out,
                                           size_t out_size);

// rewrite_for_forwarding for a transaction moved to another next hop: a
// request leaves under `branch`; a response is taken only when its top Via is
// the system's with exactly that branch.
[[nodiscard]] bool rewrite_for_attempt(channels::ForwardDirection direction, const char* text,
                                       const common::SockAddr& sender, const char* branch, char* out, size_t out_size,
                                       common::SockAddr& to);

// Forwards a message of the call held by channel index to the other side:
// the direction and the request's destination from channels::forward_target,
// the text (and a response's destination) from rewrite_for_forwarding.
// Returns the direction, or kNone when nothing is to be sent; the caller
// tells the call events (call_events_relayed).
channels::ForwardDirection forward_in_call(SipReply& reply, int index, const char* text,
                                           const common::SockAddr& sender);

enum class HopCheck {
  kForward,   // Max-Forwards allows one more hop, or the request has none
  kAnswered,  // reply holds "483 Too Many Hops" for the sender
  kDropped,   // an ACK at 0: it is never answered (RFC 3261 17.1.1.3)
};
// RFC 3261 16.3 step 3: a request whose Max-Forwards is 0 is not forwarded.
[[nodiscard]] HopCheck check_max_forwards(SipReply& reply, const char* text, const common::SockAddr& sender);

}  // namespace tenvarix::routing

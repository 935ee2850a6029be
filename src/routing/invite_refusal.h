// INVITEs that cannot be forwarded to a channel as they stand: found out
// before any channel is taken, and answered at once with a final response so
// that the PBX can try another route instead of waiting for a channel that
// would never send it anything.
#pragma once

#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

enum class InviteVerdict {
  kForwardable,
  kMalformed,  // no Via in its headers, or cut short inside the Via: 400
  kTooLarge,   // the rewrite would not fit one datagram: 513
};

// Whether `text`, from `sender`, can be rewritten towards a device as
// rewrite_for_forwarding will: the system's Via, with a branch as long as
// any relay branch, the sender's Via completed, and with [Replace] Contact
// the Contact host, within the forwarded datagram. Touches no channel and no
// shared state.
[[nodiscard]] InviteVerdict check_invite_forwardable(const char* text, const common::SockAddr& sender);

// Answers a refused INVITE to the sender, built like the other answers: 400
// for kMalformed, 513 for kTooLarge; counted for /metrics and logged, one
// line per second at most. False when no answer can be built (nothing is
// sent then); kForwardable is never answered.
[[nodiscard]] bool refuse_invite(SipReply& reply, InviteVerdict verdict, const char* text,
                                 const common::SockAddr& sender);

}  // namespace tenvarix::routing

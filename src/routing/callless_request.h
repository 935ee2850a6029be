// Requests whose Call-ID no channel holds: nothing to relay them to, so the
// system answers them itself instead of leaving the sender to resend for
// 32 s (RFC 3261 17.1.2.2 Timer F).
//
// - OPTIONS is a trunk probe (RFC 3261 11): "200 OK" with what the system
//   relays, or [Health] BusyStatus while no voice channel is idle.
// - BYE, CANCEL, INFO, PRACK, UPDATE and any request with a To tag belong to
//   a dialog or transaction the system does not know: "481 Call/Transaction
//   Does Not Exist" (12.2.2, 9.2), one Log line per second at most.
// - ACK is never answered (17.1.1.3), nor a request without a Via (18.2.2),
//   one whose Via, From, To, Call-ID or CSeq the answer would not carry back
//   (the builder copies only their plain forms) or whose CSeq names another
//   method; other requests outside a dialog are dropped as before.
#pragma once

#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

// The Allow header's methods: those the system routes, relays in a call or
// answers itself.
inline constexpr char kAllowedMethods[] =
    "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, UPDATE, PRACK, REFER, NOTIFY, "
    "MESSAGE, REGISTER";

// For a request that is not INVITE, REGISTER or MESSAGE and whose Call-ID
// no channel holds. True when reply holds the answer for the sender.
[[nodiscard]] bool answer_callless_request(SipReply& reply, const char* text, const common::SockAddr& sender);

}  // namespace tenvarix::routing

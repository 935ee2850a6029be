// Relaying the later messages of a routed call: the devices' responses, and
// the requests of either side (ACK, CANCEL, BYE and any other method). The
// Call-ID finds the channel; a message of no channel's call is dropped.
#pragma once

#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

// For a text beginning with "SIP/2.0 ". True when reply holds the forwarded
// response; the device's own "SIP/2.0 100 Trying" is dropped while [Replace]
// Trying is on, since the system has already sent its own.
[[nodiscard]] bool handle_response(SipReply& reply, const char* text, const common::SockAddr& sender);

// For a request that is not INVITE, REGISTER or MESSAGE. Logs CANCEL and BYE;
// a request of no channel's call is answered by callless_request.h.
[[nodiscard]] bool handle_in_dialog_request(SipReply& reply, const char* text, const common::SockAddr& sender);

// A request of the call held by channel index relayed to the other side
// under the branch of its transaction (the one a feature names when it moved
// the transaction to another next hop), and told to the call events. True
// when reply holds it.
[[nodiscard]] bool relay_request_in_call(SipReply& reply, int index, const char* text, const common::SockAddr& sender);

}  // namespace tenvarix::routing

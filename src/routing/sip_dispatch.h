// Classifying a datagram of the SIP port and handing it to its handler: the
// one place where call routing reaches into device reports, the SMS relay and
// the status summary.
#pragma once

#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

// A datagram that begins with "###KXVOIP" or holds "SIP/2.0" anywhere.
[[nodiscard]] bool is_sip_datagram(const char* text);

// Reports go to the device-report handler (never answered, never traced);
// "SIP/2.0 " texts are responses; anything else is a request. Traces the
// text and, when the result is true, the reply. True: send reply.
[[nodiscard]] bool dispatch_datagram(SipReply& reply, const char* text, const common::SockAddr& sender);
// Chooses the request handler by the first letters of the text.
[[nodiscard]] bool dispatch_request(SipReply& reply, const char* text, const common::SockAddr& sender);

// One received datagram, whole and NUL-terminated, through the dispatch: the
// reply (if any) sent on the SIP socket and the status summary refreshed; a
// datagram that is not SIP goes to the SMS acknowledgement check.
void handle_datagram(SipReply& reply, const char* text, const common::SockAddr& sender);

}  // namespace tenvarix::routing

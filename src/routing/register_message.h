// The two requests the system answers itself: REGISTER (always accepted, no
// registration kept) and MESSAGE (a device report may ride in its body; the
// dispatch hands it to the device reports first).
#pragma once

#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

// "200 OK" to the sender, Contact host uri_host_ex, "Expires: 300" whatever
// the request asked. False only when the answer does not fit the buffer.
[[nodiscard]] bool handle_register(SipReply& reply, const char* text, const common::SockAddr& sender);

// "200 OK" to the sender as for REGISTER.
[[nodiscard]] bool handle_message(SipReply& reply, const char* text, const common::SockAddr& sender);

}  // namespace tenvarix::routing

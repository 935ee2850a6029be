// The SIP trace: every SIP datagram the system receives or sends, with its
// time and peer, in the hourly trace file, MESSAGE traffic left out. Called
// by whatever puts a SIP text on the wire, so the trace shows the wire.
#pragma once

#include "common/udp_socket.h"

namespace tenvarix::routing {

// True for MESSAGE requests and for responses whose CSeq names MESSAGE; the
// SIP trace leaves them out.
[[nodiscard]] bool is_message_traffic(const char* text);
// One SIP trace entry: the time and peer line (when a peer is given), then the
// text verbatim. MESSAGE traffic is not written.
void trace_sip(const common::SockAddr* destination, const char* text, const common::SockAddr* source);

}  // namespace tenvarix::routing

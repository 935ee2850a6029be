// The reply of one handled datagram: the text a handler wants sent and where.
// The SIP server thread owns one and passes it to every handler it calls.
#pragma once

#include <cstddef>

#include "common/udp_socket.h"

namespace tenvarix::sipmsg {
class SipMessage;
}

namespace tenvarix::routing {

constexpr size_t kReplySize = 2048;  // the reply buffer, NUL included

struct SipReply {
  common::SockAddr to{};
  char text[kReplySize] = {};
};

// Builds message's response with code to request into reply, addressed to
// `to`. False when the builder refuses (no CR LF, unknown code, or a response
// that does not fit): nothing is to be sent then.
[[nodiscard]] bool build_reply(SipReply& reply, sipmsg::SipMessage& message, int code, const char* request,
                               const common::SockAddr& to);
// build_reply with the Contact host uri_host_ex, the answer towards the PBX side.
[[nodiscard]] bool answer_request(SipReply& reply, int code, const char* request, const common::SockAddr& to);

}  // namespace tenvarix::routing

// The reply of one handled datagram: the text a handler wants sent and where.
// The SIP server thread owns one and passes it to every handler it calls.
#pragma once

#include <cstddef>

#include "common/udp_socket.h"

namespace tenvarix::routing {

constexpr size_t kReplySize = 2048;  // the reply buffer, NUL included

struct SipReply {
  common::SockAddr to{};
  char text[kReplySize] = {};
};

}  // namespace tenvarix::routing

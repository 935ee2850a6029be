#include "routing/register_message.h"

namespace tenvarix::routing {

bool handle_register(SipReply& reply, const char* text, const common::SockAddr& sender) {
  return answer_request(reply, 200, text, sender);
}

bool handle_message(SipReply& reply, const char* text, const common::SockAddr& sender) {
  return answer_request(reply, 200, text, sender);
}

}  // namespace tenvarix::routing

#include "routing/register_message.h"

#include "devices/device_report.h"

namespace tenvarix::routing {

bool handle_register(SipReply& reply, const char* text, const common::SockAddr& sender) {
  return answer_request(reply, 200, text, sender);
}

bool handle_message(SipReply& reply, const char* text, const common::SockAddr& sender) {
  (void)devices::handle_device_report(text, sender);
  return answer_request(reply, 200, text, sender);
}

}  // namespace tenvarix::routing

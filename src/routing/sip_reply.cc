/*
 * Turns a status code and a request into a filled reply with its destination, leaving the caller
 * only to send it on true.
 */
#include "routing/sip_reply.h"

#include "channels/site_config.h"
#include "sipmsg/sip_message.h"

namespace tenvarix::routing {

bool build_reply(SipReply& reply, sipmsg::SipMessage& message, int code, const char* request,
                 const common::SockAddr& to) {
  if (message.build_response(reply.text, sizeof reply.text, code, request) == 0) return false;
  if (reply.text[0] == '\0') return false;
  // The address is set only on success, so after a false return reply.to still holds its previous
  // value.
  reply.to = to;
  return true;
}

bool answer_request(SipReply& reply, int code, const char* request, const common::SockAddr& to) {
  sipmsg::SipMessage message;
  message.set_contact_host(channels::site_config().uri_host_ex);
  return build_reply(reply, message, code, request, to);
}

}  // namespace tenvarix::routing

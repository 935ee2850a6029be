#include "routing/sip_dispatch.h"

#include <cstring>

#include "channels/sip_socket.h"
#include "devices/device_report.h"
#include "devices/status_summary.h"
#include "policy/pbx_allow.h"
#include "routing/call_events.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/invite_routing.h"
#include "routing/register_message.h"
#include "routing/sip_trace.h"
#include "sipmsg/text_search.h"
#include "sms/sms_relay.h"

namespace tenvarix::routing {
namespace {

bool starts_with(const char* text, const char* prefix) { return sipmsg::text_prefix_len(text, prefix) != 0; }

// The INVITE's outcome acted on: an SMS PBX's request becomes a job of the
// SMS relay.
bool dispatch_invite(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const InviteOutcome outcome = handle_invite(reply, text, sender);
  if (outcome.sms_job) (void)sms::queue_sms_job(text);
  return outcome.send;
}

void dispatch_report(const char* text, const common::SockAddr& sender) {
  const int reported = devices::handle_device_report(text, sender);
  if (reported >= 0) call_events_channel_reported(reported);
}

// A device report may ride in a MESSAGE's body; the MESSAGE is answered
// whatever the report says.
bool dispatch_message(SipReply& reply, const char* text, const common::SockAddr& sender) {
  dispatch_report(text, sender);
  return handle_message(reply, text, sender);
}

constexpr char kSipVersion[] = "SIP/2.0";
constexpr size_t kSipVersionLen = sizeof kSipVersion - 1;

// Where a SIP text carries its version: at the start of a status line or at
// the end of a request line. Only a shortcut: a text without it there is
// still searched whole, so the classification is that of a plain search.
bool sip_version_on_first_line(const char* text) {
  if (text == nullptr) return false;
  if (starts_with(text, kSipVersion)) return true;
  const size_t line_length = std::strcspn(text, "\r\n");
  return line_length >= kSipVersionLen &&
         std::memcmp(text + line_length - kSipVersionLen, kSipVersion, kSipVersionLen) == 0;
}

}  // namespace

bool is_sip_datagram(const char* text) {
  return starts_with(text, "###KXVOIP") || sip_version_on_first_line(text) ||
         sipmsg::find_text(text, kSipVersion) != nullptr;
}

bool dispatch_request(SipReply& reply, const char* text, const common::SockAddr& sender) {
  switch (policy::admit_request(text, sender)) {
    case policy::Admission::kRefuse:
      return answer_request(reply, 403, text, sender);
    case policy::Admission::kDrop:
      return false;
    case policy::Admission::kPass:
      break;
  }
  if (starts_with(text, "INVITE")) return dispatch_invite(reply, text, sender);
  if (starts_with(text, "REGISTER")) return handle_register(reply, text, sender);
  if (starts_with(text, "MESSAGE")) return dispatch_message(reply, text, sender);
  return handle_in_dialog_request(reply, text, sender);
}

bool dispatch_datagram(SipReply& reply, const char* text, const common::SockAddr& sender) {
  if (starts_with(text, "###KXVOIP")) {
    dispatch_report(text, sender);
    return false;
  }
  trace_sip(nullptr, text, &sender);
  const bool result =
      starts_with(text, "SIP/2.0 ") ? handle_response(reply, text, sender) : dispatch_request(reply, text, sender);
  if (result) trace_sip(&reply.to, reply.text, nullptr);
  return result;
}

void handle_datagram(SipReply& reply, const char* text, const common::SockAddr& sender) {
  if (!is_sip_datagram(text)) {
    sms::check_sms_ack(text, sender);
    return;
  }
  if (dispatch_datagram(reply, text, sender)) {
    (void)channels::sip_send(reply.text, strnlen(reply.text, sizeof reply.text), reply.to);
  }
  devices::update_status_summary();
}

}  // namespace tenvarix::routing

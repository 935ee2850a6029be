#include "routing/sip_dispatch.h"

#include <cstring>

#include "channels/sip_socket.h"
#include "common/file_appender.h"
#include "common/time_text.h"
#include "devices/device_report.h"
#include "devices/status_summary.h"
#include "policy/pbx_allow.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/invite_routing.h"
#include "routing/register_message.h"
#include "simcare/sim_care.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/text_search.h"
#include "sms/sms_relay.h"

namespace tenvarix::routing {
namespace {

constexpr size_t kCSeqNameLen = 5;  // "CSeq:"

bool starts_with(const char* text, const char* prefix) {
  return sipmsg::text_prefix_len(text, prefix) != 0;
}

// Whether the CSeq line names MESSAGE: from just after "CSeq:" up to the
// first CR; a header without a CR after it does not count.
bool cseq_names_message(const char* text) {
  const char* header = sipmsg::find_text(text, "CSeq:");
  if (header == nullptr) header = sipmsg::find_text(text, "Cseq:");
  if (header == nullptr) return false;
  const char* value = header + kCSeqNameLen;
  const char* line_end = std::strchr(value, '\r');
  if (line_end == nullptr) return false;
  const char* found = sipmsg::find_text(value, "MESSAGE");
  return found != nullptr && found < line_end;
}

void trace_peer(const char* arrow, const common::SockAddr& peer) {
  char time_text[common::kTimeTextSize];
  char peer_text[sipmsg::kIpPortTextSize];
  common::format_log_time_ms(time_text);
  sipmsg::sockaddr_text(peer_text, sizeof peer_text, peer);
  common::sip_trace_append("\r\n -- \r\n[ %s] %s %s\r\n", time_text, arrow, peer_text);
}

// The INVITE's outcome acted on: an SMS PBX's request becomes a job of the
// SMS relay.
bool dispatch_invite(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const InviteOutcome outcome = handle_invite(reply, text, sender);
  if (outcome.sms_job) (void)sms::queue_sms_job(text);
  return outcome.send;
}

// A device report may ride in a MESSAGE's body; the MESSAGE is answered
// whatever the report says.
bool dispatch_message(SipReply& reply, const char* text, const common::SockAddr& sender) {
  devices::handle_device_report(text, sender);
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

bool is_message_traffic(const char* text) {
  return starts_with(text, "MESSAGE ") || cseq_names_message(text);
}

void trace_sip(const common::SockAddr* destination, const char* text,
               const common::SockAddr* source) {
  // With the trace off (the default) nothing is formatted for it: this runs
  // twice for most datagrams.
  if (text == nullptr || !common::sip_trace_enabled() || is_message_traffic(text)) return;
  if (source != nullptr) trace_peer("<-", *source);
  if (destination != nullptr) trace_peer("->", *destination);
  common::sip_trace_write(text);
}

bool dispatch_request(SipReply& reply, const char* text, const common::SockAddr& sender) {
  switch (policy::admit_request(text, sender)) {
    case policy::Admission::kRefuse: return answer_request(reply, 403, text, sender);
    case policy::Admission::kDrop: return false;
    case policy::Admission::kPass: break;
  }
  if (starts_with(text, "INVITE")) return dispatch_invite(reply, text, sender);
  if (starts_with(text, "REGISTER")) return handle_register(reply, text, sender);
  if (starts_with(text, "MESSAGE")) return dispatch_message(reply, text, sender);
  return handle_in_dialog_request(reply, text, sender);
}

bool dispatch_datagram(SipReply& reply, const char* text, const common::SockAddr& sender) {
  if (starts_with(text, "###KXVOIP")) {
    devices::handle_device_report(text, sender);
    return false;
  }
  trace_sip(nullptr, text, &sender);
  const bool result = starts_with(text, "SIP/2.0 ") ? handle_response(reply, text, sender)
                                                    : dispatch_request(reply, text, sender);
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
  simcare::sim_care_tick();
}

}  // namespace tenvarix::routing

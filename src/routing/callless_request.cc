#include "routing/callless_request.h"

#include <cstring>
#include <string_view>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/rate_window.h"
#include "routing/health_settings.h"
#include "routing/refusal_log.h"
#include "sipmsg/header_list.h"
#include "sipmsg/header_lines.h"
#include "sipmsg/header_values.h"
#include "sipmsg/text_writer.h"
#include "sipmsg/via_header.h"

namespace tenvarix::routing {
namespace {

constexpr int kNoSuchCall = 481;
constexpr size_t kMethodSize = 16;  // a method name as the Log line shows it, cut to 15

// SIP server thread only.
common::RateWindow g_log_lines;

// The request line's method, exactly and whole (RFC 3261 7.1: methods are
// case-sensitive): "BYE" is not "BYEX".
bool method_is(std::string_view text, std::string_view method) {
  return text.size() > method.size() && text.substr(0, method.size()) == method && text[method.size()] == ' ';
}

// Methods that exist only inside a dialog or a transaction (RFC 3261 9, 15;
// 2976, 3262, 3311): with or without a To tag, one of no call names nothing.
bool needs_a_call(std::string_view text) {
  for (const std::string_view method : {"BYE", "CANCEL", "INFO", "PRACK", "UPDATE"}) {
    if (method_is(text, method)) return true;
  }
  return sipmsg::has_to_tag(text);
}

bool any_voice_channel_idle() {
  const int count = channels::channel_count();
  for (int i = 0; i < count; ++i) {
    if (channels::channel_takes_call(i)) return true;
  }
  return false;
}

// RFC 3261 11.2: the answer says what the system takes. Its header lines go
// before the empty line that ends the built answer; Supported stays empty,
// since the extensions of a call are the device's to accept, not the
// system's.
bool add_capabilities(SipReply& reply) {
  const std::string_view built(reply.text);
  if (built.size() < 4 || built.substr(built.size() - 4) != "\r\n\r\n") return false;
  char out[kReplySize];
  sipmsg::TextWriter writer(out, sizeof out);
  writer.append(built.substr(0, built.size() - 2));
  writer.append("Allow: ");
  writer.append(kAllowedMethods);
  writer.append("\r\nAccept: application/sdp\r\nSupported: \r\n\r\n");
  if (writer.overflow()) return false;
  std::memcpy(reply.text, out, writer.length() + 1);
  return true;
}

// The response builder copies only the plain header forms: a request whose
// Via or CSeq is written otherwise (compact, extra blanks) gets an answer
// without them, which its sender could not match (RFC 3261 8.1.3.3,
// 17.1.3) and which is better not sent.
bool answer_matches(const SipReply& reply) {
  const std::string_view built(reply.text);
  return built.find("\r\nVia: ") != std::string_view::npos && built.find("\r\nCSeq: ") != std::string_view::npos;
}

bool answer_probe(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const int32_t busy = health_settings().busy_status;
  const int code = busy != 0 && !any_voice_channel_idle() ? busy : 200;
  return answer_request(reply, code, text, sender) && answer_matches(reply) && add_capabilities(reply);
}

void log_no_such_call(const char* text, const common::SockAddr& sender) {
  char method[kMethodSize];
  size_t n = 0;
  while (n + 1 < sizeof method && text[n] != ' ' && text[n] != '\r' && text[n] != '\n' && text[n] != '\0') {
    method[n] = text[n];
    ++n;
  }
  method[n] = '\0';
  log_refusal(g_log_lines, sender, method, kNoSuchCall);
}

// What the system could only refuse with a status it has no text for: a
// CSeq naming another method (RFC 3261 8.1.1.5, 400) and a Require of
// extensions (8.2.2.3, 420, for none is supported here). Left unanswered,
// as every such request was before.
bool answerable(std::string_view request) {
  const std::string_view method = request.substr(0, request.find(' '));
  if (sipmsg::message_cseq_method(request.data()) != method) return false;
  return sipmsg::first_header_value(request, "Require").empty() &&
         sipmsg::first_header_value(request, "Proxy-Require").empty();
}

}  // namespace

bool answer_callless_request(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const std::string_view request(text);
  if (method_is(request, "ACK")) return false;
  char call_id[channels::kCallIdSize];
  if (sipmsg::call_id_value(call_id, channels::kCallIdSize - 1, text) == 0) return false;
  // An answer finds its way back only along the request's Vias (RFC 3261
  // 18.2.2): without one there is nowhere to send it.
  sipmsg::ViaValue via;
  if (!sipmsg::via_value(request, 0, via) || !answerable(request)) return false;
  if (method_is(request, "OPTIONS")) return answer_probe(reply, text, sender);
  if (!needs_a_call(request)) return false;
  if (!answer_request(reply, kNoSuchCall, text, sender) || !answer_matches(reply)) return false;
  log_no_such_call(text, sender);
  return true;
}

}  // namespace tenvarix::routing

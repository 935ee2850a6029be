#include "routing/callless_request.h"

#include <cstring>
#include <string_view>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/rate_window.h"
#include "routing/health_settings.h"
#include "routing/refusal_log.h"
#include "sipmsg/header_lines.h"
#include "sipmsg/header_list.h"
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

// RFC 3261 8.2.6.2: an answer names its request by Via, From, To, Call-ID
// and CSeq. The builder copies only header lines written in their plain form
// ("Via: "); a request written otherwise (runs of blanks before a value, as
// in RFC 4475's baddn) would get an answer that its sender cannot match to
// anything, so such a request is left unanswered, as before these answers.
// So is one whose CSeq names another method than its request line (8.1.1.5;
// RFC 4475's mismatch01): the answer would read as one to that method.
bool names_its_request(const char* request, const char* answer) {
  const std::string_view method = sipmsg::message_cseq_method(request);
  if (method.empty() || !method_is(request, method)) return false;
  for (const char* header : {"\r\nVia: ", "\r\nFrom: ", "\r\nTo: ", "\r\nCall-ID: ", "\r\nCSeq: "}) {
    if (std::strstr(answer, header) == nullptr) return false;
  }
  return true;
}

// RFC 3261 8.2.2.3: a request that requires an extension must not be
// answered as if it were understood. The system supports none of its own,
// so a Require (compact "k") or Proxy-Require leaves the request unanswered,
// as before these answers, rather than with a 200 that claims the extension.
bool requires_an_extension(const char* request) {
  return !sipmsg::header_line_value(request, "Require", "k").empty() ||
         !sipmsg::header_line_value(request, "Proxy-Require", "").empty();
}

bool answer_probe(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const int32_t busy = health_settings().busy_status;
  const int code = busy != 0 && !any_voice_channel_idle() ? busy : 200;
  return answer_request(reply, code, text, sender) && names_its_request(text, reply.text) && add_capabilities(reply);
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

}  // namespace

bool answer_callless_request(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const std::string_view request(text);
  if (method_is(request, "ACK")) return false;
  char call_id[channels::kCallIdSize];
  if (sipmsg::call_id_value(call_id, channels::kCallIdSize - 1, text) == 0) return false;
  // An answer finds its way back only along the request's Vias (RFC 3261
  // 18.2.2): without one there is nowhere to send it.
  sipmsg::ViaValue via;
  if (!sipmsg::via_value(request, 0, via)) return false;
  if (method_is(request, "OPTIONS")) return !requires_an_extension(text) && answer_probe(reply, text, sender);
  if (!needs_a_call(request)) return false;
  if (!answer_request(reply, kNoSuchCall, text, sender) || !names_its_request(text, reply.text)) return false;
  log_no_such_call(text, sender);
  return true;
}

}  // namespace tenvarix::routing

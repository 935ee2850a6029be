#include "routing/sip_trace.h"

#include <cstring>

#include "common/file_appender.h"
#include "common/time_text.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/text_search.h"

namespace tenvarix::routing {
namespace {

constexpr size_t kCSeqNameLen = 5;  // "CSeq:"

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

}  // namespace

bool is_message_traffic(const char* text) {
  return sipmsg::text_prefix_len(text, "MESSAGE ") != 0 || cseq_names_message(text);
}

void trace_sip(const common::SockAddr* destination, const char* text, const common::SockAddr* source) {
  // With the trace off (the default) nothing is formatted for it: this runs
  // twice for most datagrams.
  if (text == nullptr || !common::sip_trace_enabled() || is_message_traffic(text)) return;
  if (source != nullptr) trace_peer("<-", *source);
  if (destination != nullptr) trace_peer("->", *destination);
  common::sip_trace_write(text);
}

}  // namespace tenvarix::routing

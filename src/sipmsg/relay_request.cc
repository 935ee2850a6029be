#include "sipmsg/relay_request.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "sipmsg/ip_address.h"
#include "sipmsg/sip_message.h"
#include "sipmsg/text_writer.h"
#include "sipmsg/via_header.h"

namespace tenvarix::sipmsg {

namespace {

constexpr std::string_view kMaxForwards = "\r\nMax-Forwards:";

TextWriter bounded(char* out, size_t size) { return TextWriter(out, size < kViaMessageSize ? size : kViaMessageSize); }

int finish(TextWriter& writer) {
  if (!writer.overflow()) return 1;
  writer.clear();
  return 0;
}

// Decimal digits of n, without the formatting machinery of printf: this runs
// for every relayed request.
std::string_view decimal(uint32_t n, char (&buf)[12]) {
  const auto [end, error] = std::to_chars(buf, buf + sizeof buf, n);
  return error == std::errc() ? std::string_view(buf, static_cast<size_t>(end - buf)) : std::string_view();
}

// "a.b.c.d" of an address in network order.
std::string_view dotted(const common::SockAddr& addr, char (&buf)[kIpTextSize]) {
  const uint32_t a = ntohl(addr.sin_addr.s_addr);
  char* at = buf;
  for (int shift = 24; shift >= 0; shift -= 8) {
    at = std::to_chars(at, buf + sizeof buf, (a >> shift) & 0xff).ptr;
    if (shift > 0) *at++ = '.';
  }
  return std::string_view(buf, static_cast<size_t>(at - buf));
}

// The previous hop's Via value with what this relay saw of it: a bare
// ";rport" gets the source port, and ";received=" the source address even
// when the sent-by names that very address (RFC 3581 4 asks for it always;
// RFC 3261 18.2.1 only for another host), so that every hop below sees
// where the request really came from. A received the hop wrote stays.
void write_completed_via(TextWriter& writer, std::string_view value, const ViaValue& via,
                         const common::SockAddr& source) {
  char ip_buf[kIpTextSize];
  const std::string_view source_ip = dotted(source, ip_buf);
  char port_buf[12];
  const std::string_view port = decimal(ntohs(source.sin_port), port_buf);
  size_t rport = std::string_view::npos;
  if (via.rport_asked) {
    for (size_t at = value.find(";rport"); at != std::string_view::npos; at = value.find(";rport", at + 1)) {
      const size_t after = at + 6;
      if (after == value.size() || value[after] == ';' || value[after] == ' ' || value[after] == '\t') {
        rport = after;
        break;
      }
    }
  }
  if (rport == std::string_view::npos) {
    writer.append(value);
  } else {
    writer.append(value.substr(0, rport));
    writer.append('=');
    writer.append(port);
    writer.append(value.substr(rport));
  }
  if (via.received.empty()) {
    writer.append(";received=");
    writer.append(source_ip);
  }
}

// Appends [begin, end) of the message; the Max-Forwards line at `max_forwards`
// (the header section's first, or nullptr), when it lies in that piece, one
// lower.
void append_lowering(TextWriter& writer, const char* begin, const char* end, const char* max_forwards) {
  if (max_forwards == nullptr || max_forwards < begin || max_forwards >= end) {
    writer.append(text_between(begin, end));
    return;
  }
  const std::string_view rest = text_between(max_forwards, end);
  const size_t line_end = rest.find("\r\n", 2);
  const int n = max_forwards_value(rest);
  writer.append(text_between(begin, max_forwards));
  char digits[12];
  writer.append("\r\nMax-Forwards: ");
  writer.append(decimal(static_cast<uint32_t>(n > 0 ? n - 1 : 0), digits));
  if (line_end != std::string_view::npos) writer.append(rest.substr(line_end));
}

}  // namespace

int max_forwards_value(std::string_view message) {
  const size_t end = message.find("\r\n\r\n");
  const std::string_view head = end == std::string_view::npos ? message : message.substr(0, end + 2);
  size_t at = head.find(kMaxForwards);
  if (at == std::string_view::npos) return -1;
  at += kMaxForwards.size();
  while (at < head.size() && (head[at] == ' ' || head[at] == '\t')) ++at;
  long n = -1;
  for (; at < head.size() && head[at] >= '0' && head[at] <= '9'; ++at) {
    n = (n < 0 ? 0 : n) * 10 + (head[at] - '0');
    if (n > 255) n = 255;  // RFC 3261 20.22: 0 to 255
  }
  return static_cast<int>(n);
}

ViaResult add_via_result(char* out, size_t size, const char* message, const char* sent_by, const char* branch,
                         const common::SockAddr& source) {
  TextWriter writer = bounded(out, size);
  if (message == nullptr) return ViaResult::kMalformed;
  const std::string_view text(message);
  const size_t sip = text.find("SIP/2.0");
  if (sip == std::string_view::npos) return ViaResult::kMalformed;
  // The headers after the line that holds "SIP/2.0"; a Via past the empty
  // line is body text, and our Via there would corrupt the body.
  const size_t from = text.find("\r\n", sip);
  if (from == std::string_view::npos) return ViaResult::kMalformed;
  const size_t via_line = first_via_line(text.substr(from));
  if (via_line == std::string_view::npos) return ViaResult::kMalformed;
  const size_t via_at = from + via_line;
  const size_t body_at = text.find("\r\n\r\n", via_at);
  const char* via = message + via_at;
  const char* body = body_at == std::string_view::npos ? nullptr : message + body_at;
  ViaValue top;
  if (!via_value(text.substr(via_at), 0, top)) return ViaResult::kMalformed;
  // A text that ends inside its Via line was cut short.
  if (text.find("\r\n", via_at + 2) == std::string_view::npos) return ViaResult::kMalformed;

  const char* head_end = body != nullptr ? body : message + text.size();
  const size_t found = text_between(message, head_end).find(kMaxForwards);
  const char* max_forwards = found == std::string_view::npos ? nullptr : message + found;

  append_lowering(writer, message, via, max_forwards);
  writer.append("\r\nVia: SIP/2.0/UDP ");
  writer.append(sent_by != nullptr ? sent_by : "");
  writer.append(";branch=");
  writer.append(branch != nullptr ? branch : "");
  // The top value as via_value found it lies inside the Via line; copy the
  // line around it with the value completed.
  const char* value = top.text.data();
  writer.append(text_between(via, value));
  write_completed_via(writer, top.text, top, source);
  append_lowering(writer, value + top.text.size(), head_end, max_forwards);
  if (body != nullptr) {
    if (max_forwards == nullptr) {
      char digits[12];
      writer.append("\r\nMax-Forwards: ");
      writer.append(decimal(kMaxForwardsAdded, digits));
    }
    writer.append(std::string_view(body));
  }
  return finish(writer) != 0 ? ViaResult::kAdded : ViaResult::kTooLarge;
}

int add_via(char* out, size_t size, const char* message, const char* sent_by, const char* branch,
            const common::SockAddr& source) {
  return add_via_result(out, size, message, sent_by, branch, source) == ViaResult::kAdded ? 1 : 0;
}

}  // namespace tenvarix::sipmsg

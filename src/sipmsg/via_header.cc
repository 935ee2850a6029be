#include "sipmsg/via_header.h"

#include <arpa/inet.h>

#include <cstring>

#include "sipmsg/ip_address.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::sipmsg {

namespace {

constexpr std::string_view kViaLine = "\r\nVia:";
constexpr uint16_t kSipPort = 5060;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// 1..65535, else 0.
uint16_t port_number(std::string_view digits) {
  uint32_t n = 0;
  if (digits.empty() || digits.size() > 5) return 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n <= 65535 ? static_cast<uint16_t>(n) : 0;
}

// The value of parameter `name` (";name=value" or a bare ";name"), and
// whether it occurs at all.
bool param(std::string_view params, std::string_view name, std::string_view& value) {
  size_t at = 0;
  while ((at = params.find(';', at)) != std::string_view::npos) {
    std::string_view rest = params.substr(at + 1);
    const std::string_view one = trim(rest.substr(0, rest.find(';')));
    const size_t eq = one.find('=');
    if (trim(one.substr(0, eq)) == name) {
      value = eq == std::string_view::npos ? std::string_view() : trim(one.substr(eq + 1));
      return true;
    }
    ++at;
  }
  return false;
}

bool parse_value(std::string_view text, ViaValue& out) {
  out = ViaValue{};
  out.text = trim(text);
  // "SIP/2.0/UDP" then blanks then the sent-by.
  const size_t blank = out.text.find_first_of(" \t");
  if (blank == std::string_view::npos) return false;
  const std::string_view rest = trim(out.text.substr(blank));
  const size_t semi = rest.find(';');
  out.sent_by = trim(rest.substr(0, semi));
  if (out.sent_by.empty()) return false;
  const size_t colon = out.sent_by.find(':');
  out.host = out.sent_by.substr(0, colon);
  if (colon != std::string_view::npos) out.port = port_number(out.sent_by.substr(colon + 1));
  const std::string_view params = semi == std::string_view::npos ? std::string_view() : rest.substr(semi);
  std::string_view value;
  if (param(params, "branch", value)) out.branch = value;
  if (param(params, "received", value)) out.received = value;
  if (param(params, "rport", value)) {
    out.rport = port_number(value);
    out.rport_asked = value.empty();
  }
  return true;
}

}  // namespace

bool via_value(std::string_view message, int n, ViaValue& out) {
  const size_t end = message.find("\r\n\r\n");
  const std::string_view head = end == std::string_view::npos ? message : message.substr(0, end + 2);
  size_t at = 0;
  while ((at = head.find(kViaLine, at)) != std::string_view::npos) {
    const size_t start = at + kViaLine.size();
    const size_t line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end - start);
    while (!line.empty()) {
      const size_t comma = line.find(',');
      if (n-- == 0) return parse_value(line.substr(0, comma), out);
      line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    }
    at = start;
  }
  return false;
}

bool via_reply_address(const ViaValue& via, common::SockAddr& out) {
  const std::string_view host = !via.received.empty() ? via.received : via.host;
  char dotted[kIpTextSize];
  if (host.empty() || host.size() >= sizeof dotted) return false;
  std::memcpy(dotted, host.data(), host.size());
  dotted[host.size()] = '\0';
  in_addr addr{};
  if (inet_pton(AF_INET, dotted, &addr) != 1) return false;
  const uint16_t port = via.rport != 0 ? via.rport : via.port != 0 ? via.port : kSipPort;
  make_sockaddr(out, addr.s_addr, port);
  return true;
}

int remove_top_via(char* out, size_t size, const char* message) {
  TextWriter writer(out, size);
  ViaValue top;
  if (message == nullptr || !via_value(message, 0, top)) return 0;
  const std::string_view text(message);
  const size_t value = static_cast<size_t>(top.text.data() - message);
  const size_t line = text.rfind(kViaLine, value);
  const size_t line_end = text.find("\r\n", value);
  const size_t after = value + top.text.size();
  const size_t comma = text.find(',', after);
  if (comma != std::string_view::npos && comma < line_end) {
    // "Via: ours, theirs": the line stays with the values after ours.
    writer.append(text.substr(0, value));
    size_t rest = comma + 1;
    while (rest < text.size() && (text[rest] == ' ' || text[rest] == '\t')) ++rest;
    writer.append(text.substr(rest));
  } else {
    writer.append(text.substr(0, line));
    if (line_end != std::string_view::npos) writer.append(text.substr(line_end));
  }
  if (!writer.overflow()) return 1;
  writer.clear();
  return 0;
}

}  // namespace tenvarix::sipmsg

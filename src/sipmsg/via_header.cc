#include "sipmsg/via_header.h"

#include <arpa/inet.h>

#include "sipmsg/header_list.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::sipmsg {

namespace {

constexpr uint16_t kSipPort = 5060;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// RFC 3261 7.3.1: header names are case-insensitive and the colon may follow
// white space. Only the long name: the compact "v" is unknown here, as it is
// to the response builder. Returns the length up to and with the colon, 0
// for another header.
size_t via_name_length(std::string_view line) {
  // Setting bit 0x20 folds an ASCII capital to its small letter, so "VIA" and "via" both match.
  // The size test comes first because three letters are read and a colon must still follow.
  if (line.size() < 4 || (line[0] | 0x20) != 'v' || (line[1] | 0x20) != 'i' || (line[2] | 0x20) != 'a') return 0;
  size_t colon = 3;
  while (colon < line.size() && is_blank(line[colon])) ++colon;
  return colon < line.size() && line[colon] == ':' ? colon + 1 : 0;
}

size_t compact_via_name_length(std::string_view line) {
  if (line.empty() || (line[0] | 0x20) != 'v') return 0;
  size_t colon = 1;
  while (colon < line.size() && is_blank(line[colon])) ++colon;
  return colon < line.size() && line[colon] == ':' ? colon + 1 : 0;
}

bool parse_value(std::string_view text, ViaValue& out) {
  out = ViaValue{};
  out.text = trim(text);
  // "SIP/2.0/UDP" then blanks then the sent-by. (A plain loop: find_first_of
  // costs a library call per character, on every relayed message.)
  size_t blank = 0;
  while (blank < out.text.size() && out.text[blank] != ' ' && out.text[blank] != '\t') ++blank;
  if (blank == out.text.size()) return false;
  std::string_view rest = trim(out.text.substr(blank));
  const size_t semi = rest.find(';');
  out.sent_by = trim(rest.substr(0, semi));
  if (out.sent_by.empty()) return false;
  const size_t colon = out.sent_by.find(':');
  out.host = out.sent_by.substr(0, colon);
  if (colon != std::string_view::npos) out.port = port_of_digits(out.sent_by.substr(colon + 1));
  // One pass over ";name[=value]" parameters; the first of each name counts.
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  bool seen_branch = false, seen_received = false, seen_rport = false;
  while (!rest.empty()) {
    const size_t next = rest.find(';');
    const std::string_view one = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const size_t eq = one.find('=');
    const std::string_view name = trim(one.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(one.substr(eq + 1));
    if (name == "branch" && !seen_branch) {
      out.branch = value;
      seen_branch = true;
    } else if (name == "received" && !seen_received) {
      out.received = value;
      seen_received = true;
    } else if (name == "rport" && !seen_rport) {
      out.rport = port_of_digits(value);
      out.rport_asked = eq == std::string_view::npos;
      seen_rport = true;
    }
  }
  return true;
}

}  // namespace

size_t first_via_line(std::string_view message) {
  // Line by line, and only through the header section: the scan must not
  // run over a body on every relayed message.
  for (size_t pos = message.find("\r\n"); pos != std::string_view::npos;) {
    const size_t start = pos + 2;
    const size_t line_end = message.find("\r\n", start);
    if (line_end == start) return std::string_view::npos;  // the empty line: no more headers
    // On a last line without a break, line_end is npos; the count is then huge and substr clamps
    // it to the end of the message.
    if (via_name_length(message.substr(start, line_end - start)) != 0) return pos;
    pos = line_end;
  }
  return std::string_view::npos;
}

int via_values(std::string_view message, ViaValue* out, int count) {
  int found = 0;
  for (size_t pos = first_via_line(message); pos != std::string_view::npos && found < count;) {
    const size_t start = pos + 2;
    const size_t line_end = message.find("\r\n", start);
    if (line_end == start) break;
    std::string_view line =
        message.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    const size_t name = via_name_length(line);
    line.remove_prefix(name);
    while (name != 0 && !line.empty() && found < count) {
      const size_t comma = line.find(',');
      if (!parse_value(line.substr(0, comma), out[found])) return found;
      ++found;
      line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    }
    pos = line_end;
  }
  return found;
}

bool via_value(std::string_view message, int n, ViaValue& out) {
  constexpr int kMaxLookedAt = 8;
  // The topmost value is parsed straight into out, which is therefore overwritten even on failure;
  // for other n, out changes only on success.
  if (n == 0) return via_values(message, &out, 1) == 1;
  if (n < 0 || n >= kMaxLookedAt) return false;
  ViaValue values[kMaxLookedAt];
  if (via_values(message, values, n + 1) != n + 1) return false;
  out = values[n];
  return true;
}

bool top_via_any_form(std::string_view message, ViaValue& out) {
  for (size_t pos = message.find("\r\n"); pos != std::string_view::npos;) {
    const size_t start = pos + 2;
    const size_t line_end = message.find("\r\n", start);
    if (line_end == start) return false;
    std::string_view line =
        message.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    size_t name = via_name_length(line);
    if (name == 0) name = compact_via_name_length(line);
    if (name != 0) {
      line.remove_prefix(name);
      return parse_value(line.substr(0, line.find(',')), out);
    }
    pos = line_end;
  }
  return false;
}

bool via_reply_address(const ViaValue& via, common::SockAddr& out) {
  const std::string_view host = !via.received.empty() ? via.received : via.host;
  const uint16_t port = via.rport != 0 ? via.rport : via.port != 0 ? via.port : kSipPort;
  return dotted_sockaddr(out, host, port);
}

bool relayed_reply_address(const ViaValue& via, const common::SockAddr& source, common::SockAddr& out) {
  const uint16_t port = via.rport_asked  ? ntohs(source.sin_port)
                        : via.rport != 0 ? via.rport
                        : via.port != 0  ? via.port
                                         : kSipPort;
  if (via.received.empty()) {
    make_sockaddr(out, source.sin_addr.s_addr, port);
    return true;
  }
  ViaValue given = via;
  given.rport = port;
  return via_reply_address(given, out);
}

int remove_via(char* out, size_t size, const char* message, const ViaValue& via) {
  return remove_header_value(out, size, message, via.text);
}

}  // namespace tenvarix::sipmsg

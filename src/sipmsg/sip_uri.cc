#include "sipmsg/sip_uri.h"

#include "sipmsg/ip_address.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::sipmsg {
namespace {

constexpr uint16_t kSipPort = 5060;
constexpr std::string_view kDefaultPort = "5060";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct HostPort {
  std::string_view host;
  std::string_view port;  // empty: none given
};

HostPort split_host_port(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {text, {}};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

std::string_view value_uri(std::string_view value) {
  const size_t open = value.find('<');
  if (open != std::string_view::npos) {
    const size_t close = value.find('>', open);
    if (close == std::string_view::npos) return {};
    return value.substr(open + 1, close - open - 1);
  }
  return trim(value.substr(0, value.find_first_of(";,")));
}

std::string_view uri_host_port(std::string_view uri) {
  uri = trim(uri);
  size_t scheme = 0;
  if (uri.size() > 4 && same_nocase(uri.substr(0, 4), "sip:")) {
    scheme = 4;
  } else if (uri.size() > 5 && same_nocase(uri.substr(0, 5), "sips:")) {
    scheme = 5;
  } else {
    return {};
  }
  // Headers and the closing bracket never hold the host; a user part may
  // hold ";" (RFC 3261 19.1.1), but only before its "@".
  std::string_view rest = uri.substr(scheme);
  rest = rest.substr(0, rest.find_first_of("?>"));
  const size_t at = rest.find('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  return rest.substr(0, rest.find(';'));
}

bool uri_names_host(std::string_view uri, std::string_view host_port) {
  const HostPort named = split_host_port(uri_host_port(uri));
  const HostPort own = split_host_port(host_port);
  if (named.host.empty() || !same_nocase(named.host, own.host)) return false;
  return (named.port.empty() ? kDefaultPort : named.port) == (own.port.empty() ? kDefaultPort : own.port);
}

bool uri_address(std::string_view uri, common::SockAddr& out) {
  const HostPort named = split_host_port(uri_host_port(uri));
  const uint16_t port = named.port.empty() ? kSipPort : port_of_digits(named.port);
  return port != 0 && dotted_sockaddr(out, named.host, port);
}

std::string_view request_uri(std::string_view message) {
  const std::string_view line = message.substr(0, message.find("\r\n"));
  const size_t first = line.find(' ');
  if (first == 0 || first == std::string_view::npos) return {};
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return {};
  if (line.substr(0, first) == "SIP/2.0") return {};
  return line.substr(first + 1, second - first - 1);
}

size_t replace_request_uri(char* out, size_t size, const char* message, std::string_view uri) {
  if (out != nullptr && size > 0) out[0] = '\0';
  if (message == nullptr || uri.empty()) return 0;
  const std::string_view text(message);
  const std::string_view old = request_uri(text);
  return old.empty() ? 0 : replace_span(out, size, text, old, uri);
}

}  // namespace tenvarix::sipmsg

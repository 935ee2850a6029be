#include "sipmsg/ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "common/bounded_copy.h"

namespace tenvarix::sipmsg {

uint16_t port_of_digits(std::string_view digits) {
  uint32_t n = 0;
  if (digits.empty() || digits.size() > 5) return 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n <= 65535 ? static_cast<uint16_t>(n) : 0;
}

bool dotted_sockaddr(common::SockAddr& addr, std::string_view host, uint16_t port) {
  char dotted[kIpTextSize];
  if (host.empty() || host.size() >= sizeof dotted) return false;
  std::memcpy(dotted, host.data(), host.size());
  dotted[host.size()] = '\0';
  in_addr parsed{};
  if (inet_pton(AF_INET, dotted, &parsed) != 1) return false;
  make_sockaddr(addr, parsed.s_addr, port);
  return true;
}
namespace {

constexpr long kMaxPort = 0xFFFE;  // 65535 is refused and gives the default port

unsigned octet(uint32_t host_addr, int shift) { return (host_addr >> shift) & 0xFFu; }

uint32_t to_host_order(uint32_t net_addr) { return ntohl(net_addr); }

uint16_t port_or_default(const char* colon, uint16_t default_port) {
  // "host:" counts as having no port. Text that is not a number converts to 0 and so gets the
  // default as well.
  if (colon == nullptr || colon[1] == '\0') return default_port;
  const long port = std::strtol(colon + 1, nullptr, 10);
  return (port >= 1 && port <= kMaxPort) ? static_cast<uint16_t>(port) : default_port;
}

}  // namespace

char* host_ip_text(char* dst, size_t size, uint32_t host_addr) {
  common::format_len(dst, size, "%u.%u.%u.%u", octet(host_addr, 24), octet(host_addr, 16), octet(host_addr, 8),
                     octet(host_addr, 0));
  return dst;
}

char* ip_text(char* dst, size_t size, uint32_t net_addr) { return host_ip_text(dst, size, to_host_order(net_addr)); }

char* host_ip_port_text(char* dst, size_t size, uint32_t host_addr, uint32_t port) {
  common::format_len(dst, size, "%u.%u.%u.%u:%u", octet(host_addr, 24), octet(host_addr, 16), octet(host_addr, 8),
                     octet(host_addr, 0), port & 0xFFFFu);
  return dst;
}

char* sockaddr_text(char* dst, size_t size, const common::SockAddr& addr) {
  return host_ip_port_text(dst, size, to_host_order(addr.sin_addr.s_addr), ntohs(addr.sin_port));
}

// The address is stored as given, already in network order, while the port comes in host order and
// is swapped here.
void make_sockaddr(common::SockAddr& addr, uint32_t net_addr, uint16_t port) {
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = net_addr;
}

// Both sides are in network order, so they compare without conversion; the family is not looked
// at.
bool same_sockaddr(const common::SockAddr& a, const common::SockAddr& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

common::SockAddr* resolve_sockaddr(common::SockAddr& addr, const char* text, uint16_t default_port) {
  std::memset(&addr, 0, sizeof addr);
  if (text == nullptr) return nullptr;
  const char* colon = std::strchr(text, ':');
  const uint16_t port = port_or_default(colon, default_port);

  const size_t host_len = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
  // A cut host name would name another host: refuse instead.
  if (host_len == 0 || host_len > kMaxHostLen) return nullptr;
  char host[kMaxHostLen + 1];
  std::memcpy(host, text, host_len);
  host[host_len] = '\0';

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) return nullptr;
  uint32_t net_addr = 0;
  bool found = false;
  for (const addrinfo* ai = result; ai != nullptr && !found; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      net_addr = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
      found = true;
    }
  }
  freeaddrinfo(result);
  if (!found) return nullptr;
  make_sockaddr(addr, net_addr, port);
  return &addr;
}

}  // namespace tenvarix::sipmsg

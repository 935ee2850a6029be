// IPv4 address texts and the 16-byte IPv4 socket address (common::SockAddr,
// sockaddr_in layout: family 2, port and address in network order, 8 zero
// bytes).
//
// "Network order" is the form held in a socket address (first octet at the
// lowest address); "host order" is a number whose most significant byte is
// the first octet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/udp_socket.h"

namespace tenvarix::sipmsg {

constexpr size_t kIpTextSize = 32;      // "255.255.255.255" and room to spare
constexpr size_t kIpPortTextSize = 24;  // "255.255.255.255:65535" + NUL = 22

// "%d.%d.%d.%d" of an address in network order, first octet first; returns dst.
char* ip_text(char* dst, size_t size, uint32_t net_addr);
// "%d.%d.%d.%d" of an address in host order, most significant octet first.
char* host_ip_text(char* dst, size_t size, uint32_t host_addr);
// "%d.%d.%d.%d:%d" of an address in host order and the low 16 bits of port.
char* host_ip_port_text(char* dst, size_t size, uint32_t host_addr, uint32_t port);
// "%d.%d.%d.%d:%d" of a socket address: the address octets in order and the
// port in host order. The form of peers' addresses in the logs.
char* sockaddr_text(char* dst, size_t size, const common::SockAddr& addr);

// Clears all 16 bytes and sets family AF_INET, the port (given in host order)
// and the address (given in network order, stored unchanged).
void make_sockaddr(common::SockAddr& addr, uint32_t net_addr, uint16_t port);
// True when address and port are equal; family and padding are not compared.
[[nodiscard]] bool same_sockaddr(const common::SockAddr& a, const common::SockAddr& b);

// The port of a decimal text of 1 to 5 digits: 1..65535, else 0.
[[nodiscard]] uint16_t port_of_digits(std::string_view digits);
// addr from a dotted IPv4 host text (never looked up: this runs on the call
// path) and a port in host order; false, addr untouched, for another text.
[[nodiscard]] bool dotted_sockaddr(common::SockAddr& addr, std::string_view host, uint16_t port);

// Fills addr from "host" or "host:port" and returns &addr; nullptr when the
// host cannot be resolved (IPv4 only, through getaddrinfo). A port outside
// 1..65534, a missing one or an empty one after the colon gives default_port.
// text is not modified. A host longer than kMaxHostLen is not looked up.
constexpr size_t kMaxHostLen = 255;
common::SockAddr* resolve_sockaddr(common::SockAddr& addr, const char* text, uint16_t default_port);

}  // namespace tenvarix::sipmsg

// The farm's only way onto the network: every address it binds or sends to
// must lie in 127.0.0.0/8. The simulator is a test peer; a wrong INI must
// never make it talk to a real gateway or PBX.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace gwfarm {

constexpr size_t kHostMax = 16;  // "255.255.255.255" and a NUL

// True for a dotted IPv4 text that parses and lies in 127.0.0.0/8.
[[nodiscard]] bool is_loopback_text(const char* dotted);
[[nodiscard]] bool is_loopback_addr(const sockaddr_in& addr);

// Builds an address from dotted text; false (and `out` untouched) when the
// text does not parse or is not loopback.
[[nodiscard]] bool make_loopback_addr(const char* dotted, uint16_t port, sockaddr_in& out);

// A non-blocking UDP socket bound to a loopback address (port 0: any); -1 on
// failure, with the reason on stderr.
[[nodiscard]] int open_loopback_socket(const char* dotted, uint16_t port);

// Sends one datagram. Refuses (returns false, message on stderr) any
// destination outside 127.0.0.0/8, whoever asked for it.
bool send_loopback(int fd, const char* data, size_t len, const sockaddr_in& to);

// "a.b.c.d:port" into a buffer of at least 24 bytes.
void addr_text(const sockaddr_in& addr, char* out, size_t size);

// The host `offset` addresses after `base` (127.0.1.1 + 1 = 127.0.1.2); false
// when the result leaves 127.0.0.0/8.
[[nodiscard]] bool loopback_host_after(const char* base, uint32_t offset, char* out, size_t size);

}  // namespace gwfarm

// The console's listening socket.
#pragma once

#include <cstdint>
#include <string>

namespace tenvarix::console {

// A non-blocking socket listening on `host` (a dotted or IPv6 address or a
// name) and `port` (0: any free port, for tests), with the port bound in
// `bound_port`; -1 when no address of the host can be bound.
[[nodiscard]] int tcp_listen(const std::string& host, uint16_t port, uint16_t& bound_port);

}  // namespace tenvarix::console

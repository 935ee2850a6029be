/*
 * Forwards to udp_service_open with the fixed receive time-out and returns its result.
 */
#include "common/service_loop.h"

namespace tenvarix::common {

bool service_socket_open(UdpSocket& socket, const char* tag, const char* ip, uint16_t port) {
  return udp_service_open(socket, tag, ip, port, kServiceReceiveTimeoutMs);
}

}  // namespace tenvarix::common

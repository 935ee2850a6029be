// Socket addresses for the HEP tests' captures.
#pragma once

#include <arpa/inet.h>

#include <cstdint>

#include "common/udp_socket.h"

namespace tenvarix::hep::test {

inline common::SockAddr sock_addr(const char* ip, uint16_t port) {
  common::SockAddr a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

}  // namespace tenvarix::hep::test

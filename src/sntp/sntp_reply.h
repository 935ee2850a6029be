// The SNTP answer (RFC 4330 packet layout) to a version-1 client request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/udp_socket.h"

namespace tenvarix::sntp {

constexpr size_t kSntpPacketSize = 48;
constexpr uint8_t kSntpClientV1 = 0x0B;  // LI 0, version 1, mode 3 (client)
constexpr uint8_t kSntpServerV1 = 0x0C;  // LI 0, version 1, mode 4 (server)

// NTP seconds (since 1900-01-01 UTC, modulo 2^32) for a wall-clock time in
// milliseconds since 1970-01-01 UTC, whole seconds only.
uint32_t sntp_seconds_since_1900(int64_t utc_ms);

// Builds the reply to `size` bytes from `from` into `reply`: 48 when built,
// 0 when the request is to be ignored (shorter than 48 bytes, or a first byte
// other than 0x0B). Reads the clock once, through common::utc_now_ms.
size_t sntp_build_reply(const uint8_t* data, size_t size, const common::SockAddr& from,
                        uint8_t (&reply)[kSntpPacketSize]);

}  // namespace tenvarix::sntp

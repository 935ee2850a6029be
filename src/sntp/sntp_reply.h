// The SNTP answer to a request: the narrow version-1 form (RFC 4330 packet
// layout, whole seconds in all four timestamps) that the gateway devices
// use, and, when switched on, the standard form for version 3 and 4 clients.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/udp_socket.h"
#include "sntp/sntp_standard_reply.h"
#include "sntp/sntp_wire.h"

namespace tenvarix::sntp {

constexpr uint8_t kSntpClientV1 = 0x0B;  // LI 0, version 1, mode 3 (client)
constexpr uint8_t kSntpServerV1 = 0x0C;  // LI 0, version 1, mode 4 (server)

// [SNTP] Standard and Stratum as in force: with `standard` false only the
// version-1 form is ever sent.
struct SntpReplySettings {
  bool standard = false;
  int32_t stratum = kDefaultStratum;  // kMinStratum to kMaxStratum
};

// Builds the reply to `size` bytes from `from` into `reply`: 48 when built,
// 0 when the request is to be ignored (shorter than 48 bytes, or a first byte
// other than 0x0B, and with `standard` other than a version 3 or 4 client
// request). Reads the clock through common::utc_now_ms: once for the
// version-1 form, at receipt and again before sending for the standard one.
size_t sntp_build_reply(const uint8_t* data, size_t size, const common::SockAddr& from,
                        const SntpReplySettings& settings, uint8_t (&reply)[kSntpPacketSize]);

}  // namespace tenvarix::sntp

// The answer to the NTP version 3 and 4 clients that operating systems ship
// (RFC 4330 §5, RFC 5905 §7.3 and §8): a server packet that carries the
// client's transmit time back and the host clock at receipt and at sending,
// so that the client can work out both its offset and the round trip.
#pragma once

#include <cstdint>

#include "sntp/sntp_wire.h"

namespace tenvarix::sntp {

constexpr int32_t kDefaultStratum = 2;
constexpr int32_t kMinStratum = 1;   // a primary server
constexpr int32_t kMaxStratum = 15;  // 16 is "unsynchronised" to a client

// True for a client request (mode 3) of version 3 or 4, whatever its leap
// indicator: a client whose clock was never set sends 3 ("unsynchronised").
bool sntp_is_standard_request(uint8_t first_byte);

// Wall-clock readings of one exchange, in ms since 1970-01-01 UTC.
struct NtpServerTimes {
  int64_t received_ms = 0;
  int64_t sent_ms = 0;
};

// Writes the server packet for `request` (its first 48 bytes; a standard
// request as above) with `stratum` (kMinStratum to kMaxStratum).
void sntp_build_standard_reply(const uint8_t* request, int32_t stratum, const NtpServerTimes& times,
                               uint8_t (&reply)[kSntpPacketSize]);

}  // namespace tenvarix::sntp

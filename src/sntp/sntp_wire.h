// The 48-byte NTP packet as both answer forms write it (RFC 4330 §4): field
// offsets, the timestamp format and the byte order of the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::sntp {

constexpr size_t kSntpPacketSize = 48;  // the header; extension fields and a MAC would follow

// Byte offsets of the fields.
constexpr size_t kModeByte = 0;  // leap indicator (2 bits), version (3), mode (3)
constexpr size_t kStratumByte = 1;
constexpr size_t kPollByte = 2;
constexpr size_t kPrecisionByte = 3;
constexpr size_t kRootDelay = 4;
constexpr size_t kRootDispersion = 8;
constexpr size_t kReferenceId = 12;
constexpr size_t kReferenceTime = 16;
constexpr size_t kOriginateTime = 24;
constexpr size_t kReceiveTime = 32;
constexpr size_t kTransmitTime = 40;
constexpr size_t kTimestampSize = 8;  // 32 bits of seconds, 32 of fraction

// NTP seconds (since 1900-01-01 UTC, modulo 2^32) for a wall-clock time in
// milliseconds since 1970-01-01 UTC, whole seconds only.
uint32_t sntp_seconds_since_1900(int64_t utc_ms);
// The same time as a whole timestamp: those seconds in the high 32 bits and
// the milliseconds as a fraction in units of 2^-32 s in the low 32.
uint64_t ntp_timestamp(int64_t utc_ms);

void put_be32(uint8_t* p, uint32_t v);
void put_be64(uint8_t* p, uint64_t v);

}  // namespace tenvarix::sntp

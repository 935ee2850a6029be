/*
 * Converts wall-clock milliseconds to NTP time and writes integers in big-endian order. Both
 * conversions use the same floor division, so the seconds and the fraction of a timestamp agree.
 */
#include "sntp/sntp_wire.h"

namespace tenvarix::sntp {
namespace {

// 1900-01-01 to 1970-01-01: 70 years with 17 leap days (RFC 868).
constexpr uint64_t kNtpToUnixSeconds = 2208988800u;
constexpr int64_t kMsPerSecond = 1000;

// Rounds down also before 1970, so that the millisecond rest is never
// negative.
int64_t floor_seconds(int64_t utc_ms) {
  // Division truncates toward zero: -1 ms gives 0 with rest -1, corrected to second -1, which
  // leaves 999 ms.
  int64_t seconds = utc_ms / kMsPerSecond;
  if (utc_ms % kMsPerSecond < 0) --seconds;
  return seconds;
}

}  // namespace

uint32_t sntp_seconds_since_1900(int64_t utc_ms) {
  return static_cast<uint32_t>(static_cast<uint64_t>(floor_seconds(utc_ms)) + kNtpToUnixSeconds);
}

uint64_t ntp_timestamp(int64_t utc_ms) {
  const uint64_t ms = static_cast<uint64_t>(utc_ms - floor_seconds(utc_ms) * kMsPerSecond);
  // The rest is 0 to 999, so the shift fits in 64 bits; 500 ms gives 0x80000000, half a second.
  const uint64_t fraction = (ms << 32) / kMsPerSecond;
  return (uint64_t{sntp_seconds_since_1900(utc_ms)} << 32) | fraction;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void put_be64(uint8_t* p, uint64_t v) {
  put_be32(p, static_cast<uint32_t>(v >> 32));
  put_be32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace tenvarix::sntp

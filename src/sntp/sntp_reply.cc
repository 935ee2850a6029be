#include "sntp/sntp_reply.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/event_log.h"

namespace tenvarix::sntp {
namespace {

// 1900-01-01 to 1970-01-01: 70 years with 17 leap days (RFC 868).
constexpr uint64_t kNtpToUnixSeconds = 2208988800u;
// Offsets of the four timestamps' seconds; every fraction stays 0.
constexpr size_t kTimestampSeconds[] = {16, 24, 32, 40};

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

uint32_t sntp_seconds_since_1900(int64_t utc_ms) {
  // Whole seconds, rounded down also before 1970, then NTP's 32-bit wrap.
  int64_t seconds = utc_ms / 1000;
  if (utc_ms % 1000 < 0) --seconds;
  return static_cast<uint32_t>(static_cast<uint64_t>(seconds) + kNtpToUnixSeconds);
}

size_t sntp_build_reply(const uint8_t* data, size_t size, const common::SockAddr& from,
                        uint8_t (&reply)[kSntpPacketSize]) {
  if (data == nullptr || size < kSntpPacketSize || data[0] != kSntpClientV1) return 0;
  const uint32_t ip = ntohl(from.sin_addr.s_addr);
  char sender[22];  // "255.255.255.255:65535" and the NUL
  snprintf(sender, sizeof sender, "%u.%u.%u.%u:%u", (ip >> 24) & 0xFFu, (ip >> 16) & 0xFFu,
           (ip >> 8) & 0xFFu, ip & 0xFFu, static_cast<unsigned>(ntohs(from.sin_port)));
  common::log_event("SNTP Server: from %s.", sender);
  memset(reply, 0, sizeof reply);
  reply[0] = kSntpServerV1;
  const uint32_t seconds = sntp_seconds_since_1900(common::utc_now_ms());
  for (size_t offset : kTimestampSeconds) put_u32(reply + offset, seconds);
  return kSntpPacketSize;
}

}  // namespace tenvarix::sntp

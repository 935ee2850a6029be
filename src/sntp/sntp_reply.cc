#include "sntp/sntp_reply.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/event_log.h"

namespace tenvarix::sntp {
namespace {

// Offsets of the four timestamps' seconds; every fraction stays 0.
constexpr size_t kTimestampSeconds[] = {kReferenceTime, kOriginateTime, kReceiveTime, kTransmitTime};

void log_sender(const common::SockAddr& from) {
  const uint32_t ip = ntohl(from.sin_addr.s_addr);
  char sender[22];  // "255.255.255.255:65535" and the NUL
  snprintf(sender, sizeof sender, "%u.%u.%u.%u:%u", (ip >> 24) & 0xFFu, (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu,
           ip & 0xFFu, static_cast<unsigned>(ntohs(from.sin_port)));
  common::log_event("SNTP Server: from %s.", sender);
}

void build_version1_reply(uint8_t (&reply)[kSntpPacketSize]) {
  memset(reply, 0, sizeof reply);
  reply[kModeByte] = kSntpServerV1;
  const uint32_t seconds = sntp_seconds_since_1900(common::utc_now_ms());
  for (size_t offset : kTimestampSeconds) put_be32(reply + offset, seconds);
}

}  // namespace

size_t sntp_build_reply(const uint8_t* data, size_t size, const common::SockAddr& from,
                        const SntpReplySettings& settings, uint8_t (&reply)[kSntpPacketSize]) {
  if (data == nullptr || size < kSntpPacketSize) return 0;
  if (data[kModeByte] == kSntpClientV1) {
    log_sender(from);
    build_version1_reply(reply);
    return kSntpPacketSize;
  }
  if (!settings.standard || !sntp_is_standard_request(data[kModeByte])) return 0;
  NtpServerTimes times;
  // The clock is read before the log call and again after it, so the time spent logging lies
  // between the two stamps and the client can take it out of the round trip.
  times.received_ms = common::utc_now_ms();
  log_sender(from);
  times.sent_ms = common::utc_now_ms();
  sntp_build_standard_reply(data, settings.stratum, times, reply);
  return kSntpPacketSize;
}

}  // namespace tenvarix::sntp

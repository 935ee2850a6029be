#include "sntp/sntp_standard_reply.h"

#include <cstring>

namespace tenvarix::sntp {
namespace {

constexpr uint8_t kModeMask = 0x07;
constexpr uint8_t kModeClient = 3;
constexpr uint8_t kModeServer = 4;
constexpr int kVersionShift = 3;
constexpr uint8_t kVersionMask = 0x07;
constexpr uint8_t kOldestStandardVersion = 3;
constexpr uint8_t kNewestStandardVersion = 4;

// The wall clock steps in whole milliseconds: 2^-10 s is the power of two
// nearest to that step (RFC 5905 §7.3, "Precision").
constexpr int8_t kPrecisionLog2 = -10;
// The host clock is the reference, so no delay adds up on the way to it. Its
// own error is not tracked here; 10 ms (NTP short format, 16.16 seconds) is
// the bound the answer claims: well above the clock's step, and far below
// the 1 s of root distance (MAXDIST) beyond which an RFC 5905 client drops
// a source.
constexpr uint32_t kRootDelayShort = 0;
constexpr uint32_t kRootDispersionShort = 10 * 65536 / 1000;
// A primary server names its reference in four ASCII letters (RFC 4330 §4):
// an undisciplined local clock. Above stratum 1 the field is the address of
// the upstream server, which this program does not know. 127.127.1.0 lies
// in the loopback block, where no client reaches a server of its own, so a
// client's loop check (its own source named as our reference) never trips.
constexpr uint8_t kLocalClockId[4] = {'L', 'O', 'C', 'L'};
constexpr uint8_t kNoUpstreamId[4] = {127, 127, 1, 0};

}  // namespace

bool sntp_is_standard_request(uint8_t first_byte) {
  const uint8_t version = (first_byte >> kVersionShift) & kVersionMask;
  return (first_byte & kModeMask) == kModeClient && version >= kOldestStandardVersion &&
         version <= kNewestStandardVersion;
}

void sntp_build_standard_reply(const uint8_t* request, int32_t stratum, const NtpServerTimes& times,
                               uint8_t (&reply)[kSntpPacketSize]) {
  memset(reply, 0, sizeof reply);
  // Leap indicator 0, the client's version (RFC 4330 §5: a server answers in
  // the version it was asked in), server mode.
  const uint8_t version = (request[kModeByte] >> kVersionShift) & kVersionMask;
  reply[kModeByte] = static_cast<uint8_t>((version << kVersionShift) | kModeServer);
  reply[kStratumByte] = static_cast<uint8_t>(stratum);
  reply[kPollByte] = request[kPollByte];
  reply[kPrecisionByte] = static_cast<uint8_t>(kPrecisionLog2);
  put_be32(reply + kRootDelay, kRootDelayShort);
  put_be32(reply + kRootDispersion, kRootDispersionShort);
  memcpy(reply + kReferenceId, stratum == kMinStratum ? kLocalClockId : kNoUpstreamId, sizeof kLocalClockId);
  // The host clock is taken as set in the second the request arrived: never
  // after the receive time, which a client checks.
  put_be64(reply + kReferenceTime, uint64_t{sntp_seconds_since_1900(times.received_ms)} << 32);
  // The client matches the answer to its request by this copy (RFC 5905
  // §8, the "bogus" test) and measures the round trip from it.
  memcpy(reply + kOriginateTime, request + kTransmitTime, kTimestampSize);
  put_be64(reply + kReceiveTime, ntp_timestamp(times.received_ms));
  put_be64(reply + kTransmitTime, ntp_timestamp(times.sent_ms));
}

}  // namespace tenvarix::sntp

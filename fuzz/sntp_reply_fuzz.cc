// Arbitrary bytes as one datagram of the SNTP port, from a loopback client
// whose address is taken from the input. A built reply is 48 bytes of a
// version-1 server packet with the (fixed) clock's seconds in every
// timestamp; anything else is ignored. With the standard answer switched on,
// the same input gets the same version-1 reply, and a version 3 or 4 client
// request gets a server packet of its version that carries its transmit time
// back.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz_env.h"
#include "sntp/sntp_reply.h"

namespace {

using namespace tenvarix;

constexpr size_t kReceiveMax = 2048;                      // what the server's socket reads at most
constexpr size_t kTimestampSeconds[] = {16, 24, 32, 40};  // reference .. transmit

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_env_init();
  common::SockAddr from{};
  from.sin_family = AF_INET;
  // 127.0.0.<byte 1>, port from bytes 2 and 3: the text the reply logs.
  from.sin_addr.s_addr = htonl(0x7f000000u | (size > 1 ? data[1] : 1u));
  from.sin_port = htons(size > 3 ? static_cast<uint16_t>(data[2] << 8 | data[3]) : 123);
  const size_t length = size < kReceiveMax ? size : kReceiveMax;
  static uint8_t reply[sntp::kSntpPacketSize];
  std::memset(reply, 0xA5, sizeof reply);
  const size_t n = sntp::sntp_build_reply(data, length, from, sntp::SntpReplySettings{}, reply);
  const bool whole = size >= sntp::kSntpPacketSize;
  const bool request = whole && data[0] == sntp::kSntpClientV1;
  if (n != (request ? sntp::kSntpPacketSize : 0)) std::abort();
  if (n > 0) {
    const uint32_t seconds = htonl(sntp::sntp_seconds_since_1900(fuzz::kFixedUtcMs));
    for (size_t offset : kTimestampSeconds) {
      if (reply[0] != sntp::kSntpServerV1 || std::memcmp(reply + offset, &seconds, 4) != 0) std::abort();
    }
  }

  static uint8_t standard_reply[sntp::kSntpPacketSize];
  std::memset(standard_reply, 0x5A, sizeof standard_reply);
  const sntp::SntpReplySettings standard{true, sntp::kDefaultStratum};
  const size_t m = sntp::sntp_build_reply(data, length, from, standard, standard_reply);
  const bool standard_request = whole && sntp::sntp_is_standard_request(data[0]);
  if (m != (request || standard_request ? sntp::kSntpPacketSize : 0)) std::abort();
  if (request && std::memcmp(reply, standard_reply, sizeof reply) != 0) std::abort();
  if (standard_request) {
    const uint8_t mode_byte = static_cast<uint8_t>((data[0] & 0x38) | 4);  // the version, server mode
    if (standard_reply[sntp::kModeByte] != mode_byte ||
        std::memcmp(standard_reply + sntp::kOriginateTime, data + sntp::kTransmitTime, sntp::kTimestampSize) != 0) {
      std::abort();
    }
  }
  return 0;
}

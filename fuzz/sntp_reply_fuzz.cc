// Arbitrary bytes as one datagram of the SNTP port, from a loopback client
// whose address is taken from the input. A built reply is 48 bytes of a
// version-1 server packet with the (fixed) clock's seconds in every
// timestamp; anything else is ignored.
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

constexpr size_t kReceiveMax = 2048;  // what the server's socket reads at most
constexpr size_t kTimestampSeconds[] = {16, 24, 32, 40};  // reference .. transmit

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_env_init();
  common::SockAddr from{};
  from.sin_family = AF_INET;
  // 127.0.0.<byte 1>, port from bytes 2 and 3: the text the reply logs.
  from.sin_addr.s_addr = htonl(0x7f000000u | (size > 1 ? data[1] : 1u));
  from.sin_port = htons(size > 3 ? static_cast<uint16_t>(data[2] << 8 | data[3]) : 123);
  static uint8_t reply[sntp::kSntpPacketSize];
  std::memset(reply, 0xA5, sizeof reply);
  const size_t n = sntp::sntp_build_reply(data, size < kReceiveMax ? size : kReceiveMax, from, reply);
  const bool request = size >= sntp::kSntpPacketSize && data[0] == sntp::kSntpClientV1;
  if (n != (request ? sntp::kSntpPacketSize : 0)) std::abort();
  if (n == 0) return 0;
  const uint32_t seconds = htonl(sntp::sntp_seconds_since_1900(fuzz::kFixedUtcMs));
  for (size_t offset : kTimestampSeconds) {
    if (reply[0] != sntp::kSntpServerV1 || std::memcmp(reply + offset, &seconds, 4) != 0) std::abort();
  }
  return 0;
}

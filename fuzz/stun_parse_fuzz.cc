// Arbitrary bytes, cut to one STUN datagram as the server's receive buffer
// does, through the decoder and, when they decode, through the request handler
// and the encoder. Whatever the encoder writes must decode again: the server's
// own answers are well-formed STUN whatever the request held.
//
// A Binding Request with RFC 5389's magic cookie also goes through the
// RFC 5389 answer, whose output must be a whole message that ends with a
// FINGERPRINT matching it.
//
// The codec logs every fault through the event log, which also prints to
// standard output; run libFuzzer with -close_fd_mask=1 to keep it quiet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stun/stun_crc32.h"
#include "stun/stun_message.h"
#include "stun/stun_request.h"
#include "stun/stun_rfc5389.h"

namespace {

using namespace tenvarix::stun;

constexpr StunAddress kSender{0, 1, 40000, 0x7f000005};  // 127.0.0.5:40000
constexpr StunAddress kPrimary{0, 1, 3478, 0x7f000001};  // 127.0.0.1:3478
constexpr StunAddress kAlternate{0, 1, 3479, 0x7f000001};

const StunAccount& test_account() {
  static const StunAccount account = [] {
    StunAccount a{};
    std::memcpy(a.user, "fuzzuser", sizeof "fuzzuser");
    std::memcpy(a.password, "fuzzpass", sizeof "fuzzpass");
    return a;
  }();
  return account;
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

void check_rfc5389_answer(const uint8_t* data, size_t n) {
  static uint8_t out[kStunBufferSize];
  const size_t written = stun_rfc5389_answer(data, n, kSender, out);
  if (written == 0) return;
  constexpr size_t kFingerprint = 8;
  if (written > kStunBufferSize || written < kStunHeaderSize + kFingerprint) std::abort();
  if ((static_cast<size_t>(out[2]) << 8 | out[3]) + kStunHeaderSize != written) std::abort();
  if (std::memcmp(out + 4, data + 4, kStunHeaderSize - 4) != 0) std::abort();
  const uint8_t* fingerprint = out + written - kFingerprint;
  if (fingerprint[0] != 0x80 || fingerprint[1] != 0x28 ||
      (stun_crc32(out, written - kFingerprint) ^ kFingerprintXor) != be32(fingerprint + 4)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The server reads at most one buffer; it drops 2047 bytes and more.
  const size_t n = size < kStunBufferSize ? size : kStunBufferSize;
  if (stun_is_rfc5389_binding(data, n)) check_rfc5389_answer(data, n);
  static StunMessage message;
  if (!stun_parse_message(data, n, message)) return 0;

  static StunAnswer answer;
  if (!stun_handle_request(data, n, kSender, kPrimary, kAlternate, test_account(), answer)) return 0;
  static uint8_t out[kStunBufferSize];
  const size_t written = stun_encode_message(answer.response, out, answer.with_integrity, answer.integrity_key);
  static StunMessage again;
  if (written > kStunBufferSize || !stun_parse_message(out, written, again)) std::abort();
  return 0;
}

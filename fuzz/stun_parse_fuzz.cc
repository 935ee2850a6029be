// Arbitrary bytes, cut to one STUN datagram as the server's receive buffer
// does, through the decoder and, when they decode, through the request handler
// and the encoder. Whatever the encoder writes must decode again: the server's
// own answers are well-formed STUN whatever the request held.
//
// The codec logs every fault through the event log, which also prints to
// standard output; run libFuzzer with -close_fd_mask=1 to keep it quiet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stun/stun_message.h"
#include "stun/stun_request.h"

namespace {

using namespace tenvarix::stun;

constexpr StunAddress kSender{0, 1, 40000, 0x7f000005};     // 127.0.0.5:40000
constexpr StunAddress kPrimary{0, 1, 3478, 0x7f000001};     // 127.0.0.1:3478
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The server reads at most one buffer; it drops 2047 bytes and more.
  const size_t n = size < kStunBufferSize ? size : kStunBufferSize;
  static StunMessage message;
  if (!stun_parse_message(data, n, message)) return 0;

  static StunAnswer answer;
  if (!stun_handle_request(data, n, kSender, kPrimary, kAlternate, test_account(), answer)) return 0;
  static uint8_t out[kStunBufferSize];
  const size_t written =
      stun_encode_message(answer.response, out, answer.with_integrity, answer.integrity_key);
  static StunMessage again;
  if (written > kStunBufferSize || !stun_parse_message(out, written, again)) std::abort();
  return 0;
}

// One STUN Binding Request round as the server makes it: decode the request,
// build the answer, encode the response; plain and with MESSAGE-INTEGRITY;
// and the RFC 5389 answer to a request with the magic cookie.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "alloc_counter.h"
#include "quiet_stdout.h"
#include "stun/stun_message.h"
#include "stun/stun_request.h"
#include "stun/stun_rfc5389.h"

namespace tenvarix::stun {
namespace {

constexpr StunAddress kSender{0, 1, 40000, 0x7f000005};  // 127.0.0.5:40000
constexpr StunAddress kPrimary{0, 1, 3478, 0x7f000001};  // 127.0.0.1:3478
constexpr StunAddress kAlternate{0, 1, 3479, 0x7f000002};

StunAccount bench_account() {
  StunAccount account{};
  std::memcpy(account.user, "benchuser", sizeof "benchuser");
  std::memcpy(account.password, "benchpass", sizeof "benchpass");
  return account;
}

// A Binding Request with an empty CHANGE-REQUEST, as a client's first test
// sends it (RFC 3489 §10.1).
size_t binding_request(uint8_t (&out)[kStunBufferSize], bool with_username) {
  StunMessage request{};
  request.message_type = kBindingRequest;
  for (size_t i = 0; i < kStunTransactionIdSize; ++i) request.transaction_id[i] = static_cast<uint8_t>(i * 7 + 1);
  request.has_change_request = 1;
  request.change_request = 0;
  if (with_username) {
    request.has_username = 1;
    std::memcpy(request.username.value, "benchuser", sizeof "benchuser");
    request.username.size = 12;  // padded to a multiple of 4
  }
  return stun_encode_message(request, out, with_username, with_username ? "benchpass" : "");
}

void BM_StunBindingRound(benchmark::State& state, bool with_integrity) {
  const StunAccount account = bench_account();
  uint8_t request[kStunBufferSize];
  const size_t size = binding_request(request, with_integrity);
  static StunMessage message;
  static StunAnswer answer;
  static uint8_t out[kStunBufferSize];
  size_t written = 0;
  // The checks of a signed request are logged.
  bench::QuietStdout quiet;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    if (!stun_parse_message(request, size, message) ||
        !stun_handle_request(request, size, kSender, kPrimary, kAlternate, account, answer)) {
      written = 0;
      continue;
    }
    written = stun_encode_message(answer.response, out, answer.with_integrity, answer.integrity_key);
    benchmark::DoNotOptimize(out);
  }
  if (written == 0) state.SkipWithError("the request got no answer");
}
BENCHMARK_CAPTURE(BM_StunBindingRound, plain, false);
BENCHMARK_CAPTURE(BM_StunBindingRound, integrity, true);

// A bare RFC 5389 Binding Request (header and magic cookie) and its answer:
// XOR-MAPPED-ADDRESS, SOFTWARE and the FINGERPRINT's CRC over the message.
void BM_Rfc5389BindingRound(benchmark::State& state) {
  uint8_t request[kStunHeaderSize] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
  for (size_t i = 8; i < kStunHeaderSize; ++i) request[i] = static_cast<uint8_t>(i * 7 + 1);
  static uint8_t out[kStunBufferSize];
  size_t written = 0;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    written = stun_is_rfc5389_binding(request, sizeof request)
                  ? stun_rfc5389_answer(request, sizeof request, kSender, out)
                  : 0;
    benchmark::DoNotOptimize(out);
  }
  if (written == 0) state.SkipWithError("the request got no answer");
}
BENCHMARK(BM_Rfc5389BindingRound);

}  // namespace
}  // namespace tenvarix::stun

#include "sipmsg/hex_id.h"

#include <cstring>

#include "common/clock.h"

namespace tenvarix::sipmsg {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr int kMsPerSecond = 1000;

// Unsigned arithmetic wraps at 2^32 by definition; state 0 steps to 1, then to 69070.
constexpr uint32_t step(uint32_t state) { return state * kHexIdMultiplier + 1; }

uint32_t now_seconds() { return static_cast<uint32_t>(common::utc_now_ms() / kMsPerSecond); }

}  // namespace

HexIdGenerator::HexIdGenerator() { seed_from_time(now_seconds()); }

HexIdGenerator::HexIdGenerator(uint32_t seconds) { seed_from_time(seconds); }

void HexIdGenerator::seed_from_time(uint32_t seconds) {
  uint32_t state = seconds;
  for (int i = 0; i < kSeedSteps; ++i) state = step(state);
  state_.store(state, std::memory_order_relaxed);
}

char HexIdGenerator::next_digit() {
  // One compare-exchange per digit: concurrent draws each take a distinct
  // step of the one sequence, none is lost or repeated.
  uint32_t old_state = state_.load(std::memory_order_relaxed);
  uint32_t new_state = step(old_state);
  // A failed exchange, which the weak form may also report without a rival, reloads old_state, so
  // the step is computed again from the current value.
  while (!state_.compare_exchange_weak(old_state, new_state, std::memory_order_relaxed)) {
    new_state = step(old_state);
  }
  // The top four bits are used because the low bits of such a generator repeat after very few
  // steps.
  return kDigits[new_state >> 28];
}

char* HexIdGenerator::next_hex(char* buf, size_t size, int length) {
  if (buf == nullptr || size == 0) return nullptr;
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  if (n > size - 1) n = size - 1;
  for (size_t i = 0; i < n; ++i) buf[i] = next_digit();
  buf[n] = '\0';
  return buf;
}

char* HexIdGenerator::new_branch(char* dst, size_t size) {
  if (dst == nullptr || size == 0) return nullptr;
  constexpr size_t kPrefixLen = sizeof kBranchPrefix - 1;
  // A short buffer cuts the prefix first: size 6 gives "z9hG4" and no digits.
  const size_t prefix = size - 1 < kPrefixLen ? size - 1 : kPrefixLen;
  std::memcpy(dst, kBranchPrefix, prefix);
  dst[prefix] = '\0';
  next_hex(dst + prefix, size - prefix, static_cast<int>(kTagDigits));
  return dst;
}

HexIdGenerator& hex_id_generator() {
  static HexIdGenerator generator;
  return generator;
}

char* next_hex(char* buf, size_t size, int length) { return hex_id_generator().next_hex(buf, size, length); }

char* new_branch(char* dst, size_t size) { return hex_id_generator().new_branch(dst, size); }

}  // namespace tenvarix::sipmsg

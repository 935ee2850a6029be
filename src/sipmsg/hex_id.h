// The one generator of tags, Via branches and Call-IDs: a linear
// congruential generator seeded from the clock, drawing lower-case hex
// digits. Identifiers only have to differ from each other and from run to
// run; only the "z9hG4bK" branch prefix (RFC 3261 section 8.1.1.7) means
// anything to peers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tenvarix::sipmsg {

constexpr uint32_t kHexIdMultiplier = 69069;
constexpr int kSeedSteps = 37;
constexpr size_t kTagDigits = 16;
constexpr char kBranchPrefix[] = "z9hG4bK-";
constexpr size_t kBranchLen = 24;  // prefix (8) + 16 digits

class HexIdGenerator {
 public:
  // Seeded from the current wall clock (common::utc_now_ms) in seconds.
  HexIdGenerator();
  // Seeded from the given seconds since 1970, as seed_from_time does.
  explicit HexIdGenerator(uint32_t seconds);
  HexIdGenerator(const HexIdGenerator&) = delete;
  HexIdGenerator& operator=(const HexIdGenerator&) = delete;

  // state := seconds, then 37 steps of state * 69069 + 1 (mod 2^32).
  void seed_from_time(uint32_t seconds);

  // Writes length digits (cut to size - 1) and a NUL into buf; returns buf.
  // nullptr buf or size 0 gives nullptr and leaves the state unchanged; a
  // length of 0 or less writes only the NUL. Each digit advances the state
  // once, by one atomic compare-exchange, so threads may draw concurrently.
  char* next_hex(char* buf, size_t size, int length);
  // "z9hG4bK-" and 16 digits (24 characters, cut to size - 1) into dst.
  char* new_branch(char* dst, size_t size);

  uint32_t state() const { return state_.load(std::memory_order_relaxed); }
  void set_state(uint32_t state) { state_.store(state, std::memory_order_relaxed); }

 private:
  char next_digit();

  std::atomic<uint32_t> state_{0};
};

// The process-wide generator, seeded from the clock on first use.
HexIdGenerator& hex_id_generator();

// Draws from the process-wide generator.
char* next_hex(char* buf, size_t size, int length);
char* new_branch(char* dst, size_t size);

}  // namespace tenvarix::sipmsg

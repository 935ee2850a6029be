// SipHash-2-4 (Aumasson and Bernstein, 2012): a keyed 64-bit hash whose
// values nobody without the key can predict or steer, fed piece by piece so
// that a message's fields are hashed in place, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tenvarix::sipmsg {

struct HashKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

class KeyedHash {
 public:
  explicit KeyedHash(const HashKey& key);
  // Appends bytes; pieces hash exactly as their concatenation does.
  void add(std::string_view bytes);
  // The hash of everything added; the object is not used afterwards.
  [[nodiscard]] uint64_t finish();

 private:
  void compress(uint64_t word);

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;  // bytes not yet forming a whole 8-byte word
  size_t tail_len_ = 0;
  uint64_t total_len_ = 0;  // only its low byte enters the hash
};

// The hash of one piece of text.
[[nodiscard]] uint64_t keyed_hash(const HashKey& key, std::string_view bytes);

}  // namespace tenvarix::sipmsg

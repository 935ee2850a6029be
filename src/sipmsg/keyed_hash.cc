/*
 * Turns a key and a run of bytes into one 64-bit value. The constructor mixes the key into four
 * state words, add() passes whole 8-byte words to compress() and holds up to seven leftover bytes
 * in the tail, and finish() closes with that tail and the total length.
 */
#include "sipmsg/keyed_hash.h"

#include <bit>
#include <cstring>

namespace tenvarix::sipmsg {

namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

KeyedHash::KeyedHash(const HashKey& key)
    : v0_(key.k0 ^ 0x736f6d6570736575ULL),
      v1_(key.k1 ^ 0x646f72616e646f6dULL),
      v2_(key.k0 ^ 0x6c7967656e657261ULL),
      v3_(key.k1 ^ 0x7465646279746573ULL) {}

void KeyedHash::compress(uint64_t word) {
  v3_ ^= word;
  sip_round(v0_, v1_, v2_, v3_);
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= word;
}

void KeyedHash::add(std::string_view bytes) {
  total_len_ += bytes.size();
  size_t at = 0;
  // Whole words may be taken directly only while the tail is empty: after a 3-byte piece the next
  // byte belongs at position 3 of the pending word, so that piece goes through the byte loop.
  if (tail_len_ == 0) {
    // Whole words straight from the text (this machine is little-endian, as
    // the words are defined).
    static_assert(std::endian::native == std::endian::little);
    for (; at + 8 <= bytes.size(); at += 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + at, 8);
      compress(word);
    }
  }
  for (const char c : bytes.substr(at)) {
    // Words are read little-endian, whatever the machine.
    tail_ |= static_cast<uint64_t>(static_cast<uint8_t>(c)) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
}

uint64_t KeyedHash::finish() {
  // The tail holds at most seven bytes, so the top byte is free for the length: after 3 bytes it
  // is 0x03.
  compress(tail_ | (total_len_ << 56));
  v2_ ^= 0xff;
  for (int i = 0; i < 4; ++i) sip_round(v0_, v1_, v2_, v3_);
  return v0_ ^ v1_ ^ v2_ ^ v3_;
}

uint64_t keyed_hash(const HashKey& key, std::string_view bytes) {
  KeyedHash hash(key);
  hash.add(bytes);
  return hash.finish();
}

}  // namespace tenvarix::sipmsg

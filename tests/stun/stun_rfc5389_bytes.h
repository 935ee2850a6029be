// RFC 5389 datagrams for the tests, built the long way round (a bit-by-bit
// CRC, padding by hand) so that they share no code with the server's side.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "stun_bytes.h"

namespace tenvarix::stun::test {

constexpr uint32_t kCookie = 0x2112A442;

// CRC-32 (reflected 0xEDB88320, all-ones start and end), one bit at a time.
inline uint32_t slow_crc32(const Bytes& data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
  }
  return ~crc;
}

inline const Bytes& cookie_transaction_id() {
  static const Bytes id{0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
  return id;
}

// One attribute with its value padded to a multiple of 4 (the length field
// keeps the unpadded size).
inline Bytes attr5389(uint16_t type, const Bytes& value) {
  Bytes b = attr(type, value);
  while (b.size() % 4 != 0) b.push_back(0);
  return b;
}

// A message with the cookie; the length field covers the attributes given.
inline Bytes cookie_message(uint16_t type, std::initializer_list<Bytes> attributes) {
  Bytes body;
  for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
  Bytes b;
  append_u16(b, type);
  append_u16(b, static_cast<uint16_t>(body.size()));
  append_u32(b, kCookie);
  b.insert(b.end(), cookie_transaction_id().begin(), cookie_transaction_id().end());
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Appends FINGERPRINT (the header length first made to count it).
inline Bytes with_fingerprint(Bytes m, uint32_t flip = 0) {
  const size_t length = m.size() - 20 + 8;
  m[2] = static_cast<uint8_t>(length >> 8);
  m[3] = static_cast<uint8_t>(length);
  const uint32_t crc = (slow_crc32(m, m.size()) ^ 0x5354554Eu) ^ flip;
  Bytes fp;
  append_u32(fp, crc);
  const Bytes a = attr(0x8028, fp);
  m.insert(m.end(), a.begin(), a.end());
  return m;
}

}  // namespace tenvarix::stun::test

// Hand-built STUN datagrams for the tests, written the long way round so that
// they do not share code with the encoder under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tenvarix::stun::test {

using Bytes = std::vector<uint8_t>;

inline void append_u16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

inline void append_u32(Bytes& b, uint32_t v) {
  append_u16(b, static_cast<uint16_t>(v >> 16));
  append_u16(b, static_cast<uint16_t>(v));
}

inline Bytes attr(uint16_t type, const Bytes& value) {
  Bytes b;
  append_u16(b, type);
  append_u16(b, static_cast<uint16_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

inline Bytes address_value(uint16_t port, uint32_t ip, uint8_t family = 1) {
  Bytes b{0, family};
  append_u16(b, port);
  append_u32(b, ip);
  return b;
}

inline Bytes text_value(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes u32_value(uint32_t v) {
  Bytes b;
  append_u32(b, v);
  return b;
}

inline const Bytes& test_transaction_id() {
  static const Bytes id{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
  return id;
}

// Header (with the true attribute length unless `claimed_length` >= 0) and
// the attributes, back to back.
inline Bytes message(uint16_t type, std::initializer_list<Bytes> attributes, int claimed_length = -1) {
  Bytes body;
  for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
  Bytes b;
  append_u16(b, type);
  append_u16(b, static_cast<uint16_t>(claimed_length >= 0 ? claimed_length : static_cast<int>(body.size())));
  b.insert(b.end(), test_transaction_id().begin(), test_transaction_id().end());
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace tenvarix::stun::test

// The STUN attribute layout that the parser and the encoder share, and
// big-endian reads and writes over STUN byte buffers. The caller has checked
// that the bytes exist; nothing here bounds-checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::stun {

constexpr size_t kAttrHeaderSize = 4;      // type and length, two bytes each
constexpr uint16_t kAddressValueSize = 8;  // pad, family, port, IPv4 address
constexpr uint8_t kFamilyIpv4 = 1;
constexpr uint8_t kFamilyIpv6 = 2;
constexpr uint16_t kErrorHeadSize = 4;  // two pad bytes, class, number
// String values are shorter than kStringLimit and a multiple of 4, so 252
// bytes is the longest one read or written.
constexpr uint16_t kStringLimit = 256;
constexpr size_t kStringValueMax = 252;

inline uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t read_u32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void write_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void write_u32(uint8_t* p, uint32_t v) {
  write_u16(p, static_cast<uint16_t>(v >> 16));
  write_u16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace tenvarix::stun

// CRC-32 of ISO 3309 / ITU-T V.42 (the one of Ethernet and zlib: reflected
// polynomial 0xEDB88320, initial value and final XOR all ones), which the
// FINGERPRINT attribute of RFC 5389 §15.5 is built on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::stun {

[[nodiscard]] uint32_t stun_crc32(const uint8_t* data, size_t size);

}  // namespace tenvarix::stun

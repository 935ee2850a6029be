#include "stun/stun_integrity.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace tenvarix::stun {
namespace {

constexpr size_t kHmacBlock = 64;  // RFC 3489 §11.2.8 pads the text to this

}  // namespace

bool stun_integrity_compute(const uint8_t* message, size_t integrity_offset, std::string_view key,
                            uint8_t (&out)[kStunIntegritySize]) {
  if (message == nullptr || integrity_offset < kStunHeaderSize || integrity_offset > kStunBufferSize) {
    return false;
  }
  uint8_t text[kStunBufferSize] = {};
  memcpy(text, message, integrity_offset);
  const size_t padded = (integrity_offset + kHmacBlock - 1) / kHmacBlock * kHmacBlock;
  unsigned int written = 0;
  const uint8_t* digest = HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), text, padded, out, &written);
  return digest != nullptr && written == kStunIntegritySize;
}

bool stun_integrity_check(const uint8_t* data, size_t size, const StunMessage& request, std::string_view key) {
  if (!request.has_message_integrity || request.integrity_offset == 0 || request.integrity_offset >= size) {
    return false;
  }
  uint8_t expected[kStunIntegritySize];
  if (!stun_integrity_compute(data, request.integrity_offset, key, expected)) return false;
  return CRYPTO_memcmp(expected, request.message_integrity, kStunIntegritySize) == 0;
}

}  // namespace tenvarix::stun

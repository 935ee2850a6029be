// MESSAGE-INTEGRITY of RFC 3489 §11.2.8: HMAC-SHA1 over the message from its
// header up to the MESSAGE-INTEGRITY attribute, zero-padded to a multiple of
// 64 bytes. The header's length field is taken as it stands in the message,
// that is, already counting the MESSAGE-INTEGRITY attribute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stun/stun_message.h"

namespace tenvarix::stun {

// `message` holds at least `integrity_offset` bytes (the offset of the
// MESSAGE-INTEGRITY attribute, at most kStunBufferSize). Returns false when
// the offset is out of range or the HMAC could not be computed.
[[nodiscard]] bool stun_integrity_compute(const uint8_t* message, size_t integrity_offset, std::string_view key,
                                          uint8_t (&out)[kStunIntegritySize]);

// True when the request's MESSAGE-INTEGRITY matches the HMAC of `data` (the
// bytes `request` was parsed from) keyed with `key`; compared in constant time.
[[nodiscard]] bool stun_integrity_check(const uint8_t* data, size_t size, const StunMessage& request,
                                        std::string_view key);

}  // namespace tenvarix::stun

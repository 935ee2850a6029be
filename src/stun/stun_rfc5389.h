// Binding Requests of RFC 5389, for the clients (today's SIP phones, WebRTC)
// that send the magic cookie and read only XOR-MAPPED-ADDRESS. The classic
// server of RFC 3489 keeps every other datagram; this side is used only when
// [Stun] Rfc5389 is switched on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stun/stun_message.h"

namespace tenvarix::stun {

constexpr uint32_t kMagicCookie = 0x2112A442;     // RFC 5389 §6
constexpr uint32_t kFingerprintXor = 0x5354554E;  // "STUN", §15.5
constexpr uint16_t kAttr5389XorMappedAddress = 0x0020;
constexpr uint16_t kAttr5389Software = 0x8022;
constexpr uint16_t kAttr5389Fingerprint = 0x8028;
constexpr uint16_t kErrorUnknownAttribute = 420;

// True for a datagram that holds a whole header, has the type of a Binding
// Request and the magic cookie in bytes 4 to 7. Nothing else is looked at:
// the answer decides whether the rest is a valid message.
[[nodiscard]] bool stun_is_rfc5389_binding(const uint8_t* data, size_t size);

// The answer of RFC 5389 §7.3 to such a request from `sender`, written into
// `out`: a Binding Success Response with XOR-MAPPED-ADDRESS, or, when the
// request holds comprehension-required attributes this server does not know,
// an error response 420 listing them in UNKNOWN-ATTRIBUTES; either carries
// SOFTWARE and ends with FINGERPRINT. Returns its size, or 0 when the request
// is not a valid message and is dropped without an answer (a length that is
// not the datagram's or not a multiple of 4, an attribute that runs past the
// end, anything after FINGERPRINT, a FINGERPRINT that does not match), after
// one log line saying why.
[[nodiscard]] size_t stun_rfc5389_answer(const uint8_t* data, size_t size, const StunAddress& sender,
                                         uint8_t (&out)[kStunBufferSize]);

}  // namespace tenvarix::stun

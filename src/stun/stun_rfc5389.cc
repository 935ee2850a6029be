#include "stun/stun_rfc5389.h"

#include <cstring>

#include "common/event_log.h"
#include "stun/stun_crc32.h"
#include "stun/stun_request.h"
#include "stun/stun_wire.h"

namespace tenvarix::stun {
namespace {

constexpr size_t kCookieOffset = 4;
constexpr size_t kFingerprintSize = kAttrHeaderSize + 4;
constexpr uint16_t kAttr5389MessageIntegrity = 0x0008;
constexpr uint8_t kReasonUnknownAttribute[] = "Unknown Attribute";  // §15.6
// Every attribute takes at least its 4-byte head, so no request that fits the
// receive buffer can name more unknown ones than this; a longer list is cut.
constexpr size_t kMaxUnknown = (kStunBufferSize - kStunHeaderSize) / kAttrHeaderSize;

// The comprehension-required attributes RFC 5389 §18.2 defines. None of them
// changes the answer to a Binding Request of a server without credentials,
// but knowing them keeps them out of a 420. The types 3489 defined and 5389
// retired (RESPONSE-ADDRESS, CHANGE-REQUEST, ...) are unknown here on purpose.
constexpr uint16_t kKnownRequired[] = {0x0001, 0x0006, 0x0008, 0x0009, 0x000A, 0x0014, 0x0015, 0x0020};

constexpr bool is_comprehension_required(uint16_t type) { return type < 0x8000; }

bool is_known_required(uint16_t type) {
  for (const uint16_t known : kKnownRequired) {
    if (known == type) return true;
  }
  return false;
}

constexpr size_t padded(size_t length) { return (length + 3) & ~static_cast<size_t>(3); }

struct RequestScan {
  uint16_t unknown[kMaxUnknown];
  size_t unknown_count;
};

// The §7.3 checks of a request; nullptr when it is a valid message, else the
// reason for the log. Attributes after MESSAGE-INTEGRITY are skipped, as
// §15.4 asks, except FINGERPRINT, which must close the message.
const char* scan_request(const uint8_t* data, size_t size, RequestScan& scan) {
  scan.unknown_count = 0;
  const size_t length = read_u16(data + 2);
  if (length + kStunHeaderSize != size) return "length does not match the datagram";
  if (length % 4 != 0) return "length not a multiple of 4";
  bool after_integrity = false;
  for (size_t at = kStunHeaderSize; at < size;) {
    if (size - at < kAttrHeaderSize) return "attribute runs past the end";
    const uint16_t type = read_u16(data + at);
    const size_t value_size = read_u16(data + at + 2);
    const size_t next = at + kAttrHeaderSize + padded(value_size);
    if (next > size) return "attribute runs past the end";
    if (type == kAttr5389Fingerprint) {
      if (value_size != 4 || next != size) return "FINGERPRINT not last";
      if ((stun_crc32(data, at) ^ kFingerprintXor) != read_u32(data + at + kAttrHeaderSize)) {
        return "FINGERPRINT does not match";
      }
    } else if (!after_integrity && is_comprehension_required(type) && !is_known_required(type) &&
               scan.unknown_count < kMaxUnknown) {
      scan.unknown[scan.unknown_count++] = type;
    }
    if (type == kAttr5389MessageIntegrity) after_integrity = true;
    at = next;
  }
  return nullptr;
}

struct Writer {
  uint8_t* out;
  size_t used;
};

// Header of a response to `request`: its cookie and transaction ID, the
// length set by finish().
void put_header(Writer& w, uint16_t type, const uint8_t* request) {
  write_u16(w.out, type);
  write_u16(w.out + 2, 0);
  memcpy(w.out + kCookieOffset, request + kCookieOffset, kStunHeaderSize - kCookieOffset);
  w.used = kStunHeaderSize;
}

// Opens an attribute of `length` value bytes; the padding is zeroed so that
// the caller writes only the value.
uint8_t* put_attr(Writer& w, uint16_t type, size_t length) {
  write_u16(w.out + w.used, type);
  write_u16(w.out + w.used + 2, static_cast<uint16_t>(length));
  uint8_t* value = w.out + w.used + kAttrHeaderSize;
  memset(value, 0, padded(length));
  w.used += kAttrHeaderSize + padded(length);
  return value;
}

void put_software(Writer& w) {
  const size_t length = sizeof kStunServerName - 1;
  memcpy(put_attr(w, kAttr5389Software, length), kStunServerName, length);
}

// FINGERPRINT closes the message; its CRC covers a header whose length
// already counts it (§15.5).
size_t finish(Writer& w) {
  write_u16(w.out + 2, static_cast<uint16_t>(w.used + kFingerprintSize - kStunHeaderSize));
  const uint32_t crc = stun_crc32(w.out, w.used) ^ kFingerprintXor;
  write_u32(put_attr(w, kAttr5389Fingerprint, 4), crc);
  return w.used;
}

size_t write_success(Writer& w, const uint8_t* request, const StunAddress& sender) {
  put_header(w, kBindingResponse, request);
  uint8_t* v = put_attr(w, kAttr5389XorMappedAddress, kAddressValueSize);
  v[1] = kFamilyIpv4;
  write_u16(v + 2, static_cast<uint16_t>(sender.port ^ (kMagicCookie >> 16)));
  write_u32(v + 4, sender.ip ^ kMagicCookie);
  put_software(w);
  return finish(w);
}

size_t write_unknown_attributes(Writer& w, const uint8_t* request, const RequestScan& scan) {
  put_header(w, kBindingErrorResponse, request);
  const size_t reason_size = sizeof kReasonUnknownAttribute - 1;
  uint8_t* v = put_attr(w, kAttrErrorCode, kErrorHeadSize + reason_size);
  v[2] = kErrorUnknownAttribute / 100;
  v[3] = kErrorUnknownAttribute % 100;
  memcpy(v + kErrorHeadSize, kReasonUnknownAttribute, reason_size);
  // §15.9: normal padding, not 3489's repetition of the last type.
  v = put_attr(w, kAttrUnknownAttributes, scan.unknown_count * 2);
  for (size_t i = 0; i < scan.unknown_count; ++i) write_u16(v + 2 * i, scan.unknown[i]);
  put_software(w);
  return finish(w);
}

static_assert(kStunHeaderSize + kAttrHeaderSize + padded(kErrorHeadSize + sizeof kReasonUnknownAttribute) +
                      kAttrHeaderSize + padded(2 * kMaxUnknown) + kAttrHeaderSize + padded(sizeof kStunServerName) +
                      kFingerprintSize <=
                  kStunBufferSize,
              "the longest 420 answer fits the response buffer");

}  // namespace

bool stun_is_rfc5389_binding(const uint8_t* data, size_t size) {
  return size >= kStunHeaderSize && read_u16(data) == kBindingRequest && read_u32(data + kCookieOffset) == kMagicCookie;
}

size_t stun_rfc5389_answer(const uint8_t* data, size_t size, const StunAddress& sender,
                           uint8_t (&out)[kStunBufferSize]) {
  RequestScan scan;
  if (const char* fault = scan_request(data, size, scan)) {
    common::log_event("STUN: RFC 5389 request dropped: %s", fault);
    return 0;
  }
  Writer w{out, 0};
  if (scan.unknown_count == 0) return write_success(w, data, sender);
  common::log_event("STUN: Unknown attribute 0x%04x. Send 420.", scan.unknown[0]);
  return write_unknown_attributes(w, data, scan);
}

}  // namespace tenvarix::stun

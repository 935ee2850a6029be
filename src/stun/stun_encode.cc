// Encoding of the server's responses, in the fixed wire order that clients of
// earlier versions have seen. Every field is cut to its bound, so that the
// largest possible message still fits the 2048-byte buffer.
#include <cstring>

#include "stun/stun_integrity.h"
#include "stun/stun_message.h"
#include "stun/stun_wire.h"

namespace tenvarix::stun {
namespace {

// `used` is both the number of bytes written and the offset of the next attribute. No capacity is
// kept here, so a new put function must bound its own field.
struct Writer {
  uint8_t* out;
  size_t used;
};

void put_attr_head(Writer& w, uint16_t type, uint16_t length) {
  write_u16(w.out + w.used, type);
  write_u16(w.out + w.used + 2, length);
  w.used += kAttrHeaderSize;
}

void put_address(Writer& w, uint16_t type, const StunAddress& address) {
  put_attr_head(w, type, kAddressValueSize);
  uint8_t* v = w.out + w.used;
  v[0] = 0;
  v[1] = kFamilyIpv4;
  write_u16(v + 2, address.port);
  write_u32(v + 4, address.ip);
  w.used += kAddressValueSize;
}

void put_string(Writer& w, uint16_t type, const StunString& text) {
  const size_t size = text.size < kStringValueMax ? text.size : kStringValueMax;
  put_attr_head(w, type, static_cast<uint16_t>(size));
  memcpy(w.out + w.used, text.value, size);
  w.used += size;
}

void put_error(Writer& w, const StunError& error) {
  const size_t size = error.reason_size < kStunReasonMax ? error.reason_size : kStunReasonMax;
  // The length counts the class and number bytes ahead of the phrase as well as the phrase itself.
  put_attr_head(w, kAttrErrorCode, static_cast<uint16_t>(kErrorHeadSize + size));
  uint8_t* v = w.out + w.used;
  v[0] = 0;
  v[1] = 0;
  v[2] = error.error_class;
  v[3] = error.number;
  memcpy(v + kErrorHeadSize, error.reason, size);
  w.used += kErrorHeadSize + size;
}

void put_integrity(Writer& w, std::string_view key) {
  // Taken before the attribute head is written, because the HMAC covers only the bytes in front of
  // this attribute.
  const size_t offset = w.used;
  put_attr_head(w, kAttrMessageIntegrity, kStunIntegritySize);
  // §11.2.8: the HMAC covers a header whose length already counts this attribute.
  write_u16(w.out + 2, static_cast<uint16_t>(offset + kAttrHeaderSize + kStunIntegritySize - kStunHeaderSize));
  uint8_t hmac[kStunIntegritySize] = {};
  if (!stun_integrity_compute(w.out, offset, key, hmac)) memset(hmac, 0, sizeof hmac);
  memcpy(w.out + w.used, hmac, kStunIntegritySize);
  w.used += kStunIntegritySize;
}

}  // namespace

// Writes the header with a length of 0, then the attributes whose presence flags are set, and
// fills in the length at the end. Only the flags tested here have an effect: setting
// has_xor_mapped_address, for example, adds nothing to the output.
size_t stun_encode_message(const StunMessage& m, uint8_t (&out)[kStunBufferSize], bool with_integrity,
                           std::string_view integrity_key) {
  Writer w{out, 0};
  write_u16(out, m.message_type);
  write_u16(out + 2, 0);
  memcpy(out + 4, m.transaction_id, kStunTransactionIdSize);
  w.used = kStunHeaderSize;
  if (m.has_mapped_address) put_address(w, kAttrMappedAddress, m.mapped_address);
  if (m.has_source_address) put_address(w, kAttrSourceAddress, m.source_address);
  if (m.has_changed_address) put_address(w, kAttrChangedAddress, m.changed_address);
  if (m.has_username) put_string(w, kAttrUsername, m.username);
  if (m.has_password) put_string(w, kAttrPassword, m.password);
  if (m.has_error_code) put_error(w, m.error_code);
  if (m.has_reflected_from) put_address(w, kAttrReflectedFrom, m.reflected_from);
  if (m.has_server_name) put_string(w, kAttrServerName, m.server_name);
  // Must stay the last attribute: one added after it would not be covered by the HMAC, and would
  // make the final length differ from the one that was hashed.
  if (with_integrity) put_integrity(w, integrity_key);
  // With integrity this repeats the value already hashed. After a header and one address attribute
  // the offset is 32: put_integrity writes 32 + 4 + 20 - 20 = 36, and here 56 - 20 is 36 again.
  write_u16(out + 2, static_cast<uint16_t>(w.used - kStunHeaderSize));
  return w.used;
}

// Changes only the type and the error fields. The transaction id and other presence flags stay, so
// attributes set earlier are still encoded beside the error.
void stun_set_error(StunMessage& message, uint8_t error_class, uint8_t number, const char* reason) {
  message.message_type = kBindingErrorResponse;
  message.has_error_code = 1;
  StunError& error = message.error_code;
  error.pad = 0;
  error.error_class = error_class;
  error.number = number;
  // The scan stops at 255 bytes, which leaves room for the NUL in the 256-byte array. A null
  // reason gives an empty phrase.
  const size_t length = reason != nullptr ? strnlen(reason, kStunReasonMax) : 0;
  memcpy(error.reason, reason != nullptr ? reason : "", length);
  error.reason[length] = '\0';
  error.reason_size = static_cast<uint16_t>(length);
}

}  // namespace tenvarix::stun

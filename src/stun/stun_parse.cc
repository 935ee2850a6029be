// Decoding of received STUN messages. Each fault is logged with the texts the
// operator knows from earlier versions (their leading blanks included) and
// rejects the whole message.
#include <cstring>

#include "common/event_log.h"
#include "stun/stun_message.h"
#include "stun/stun_wire.h"

namespace tenvarix::stun {
namespace {

constexpr size_t kAttrHeaderSize = 4;
constexpr uint16_t kAddressValueSize = 8;
constexpr uint8_t kFamilyIpv4 = 1;
constexpr uint8_t kFamilyIpv6 = 2;
constexpr uint16_t kStringLimit = 256;       // string values are shorter than this
constexpr uint16_t kErrorHeadSize = 4;       // two pad bytes, class, number
constexpr uint16_t kErrorTooLarge = 262;     // "head on Error too large" from here on
constexpr uint16_t kUnknownListMax = 16;     // bytes of UNKNOWN-ATTRIBUTES
constexpr uint16_t kChangeRequestSize = 4;
constexpr uint16_t kFirstOptionalType = 0x8000;  // RFC 3489 §11.1: may be ignored

bool parse_address(const uint8_t* value, uint16_t length, StunAddress& address) {
  if (length != kAddressValueSize) {
    common::log_event("STUN: hdrLen wrong for Address");
    return false;
  }
  address.pad = value[0];
  address.family = value[1];
  address.port = read_u16(value + 2);
  address.ip = read_u32(value + 4);
  if (address.family == kFamilyIpv6) {
    common::log_event("ipv6 not supported");
    return false;
  }
  if (address.family != kFamilyIpv4) {
    common::log_event("bad address family: %d", address.family);
    return false;
  }
  return true;
}

bool parse_string(const uint8_t* value, uint16_t length, StunString& text) {
  if (length >= kStringLimit) {
    common::log_event("STUN: String is too large");
    return false;
  }
  if (length % 4 != 0) {
    common::log_event("STUN: Bad length string %d", length);
    return false;
  }
  memcpy(text.value, value, length);
  text.value[length] = '\0';
  text.size = length;
  return true;
}

bool parse_change_request(const uint8_t* value, uint16_t length, uint32_t& flags) {
  if (length != kChangeRequestSize) {
    common::log_event("STUN: hdr length = %d, expecting %d", length, kChangeRequestSize);
    common::log_event("   Incorrect size for ChangeRequest");
    return false;
  }
  flags = read_u32(value);
  return true;
}

bool parse_integrity(const uint8_t* value, uint16_t length, uint8_t (&integrity)[kStunIntegritySize]) {
  if (length != kStunIntegritySize) {
    common::log_event("STUN: MessageIntegrity must be 20 bytes");
    return false;
  }
  memcpy(integrity, value, kStunIntegritySize);
  return true;
}

bool parse_error_code(const uint8_t* value, uint16_t length, StunError& error) {
  if (length >= kErrorTooLarge) {
    common::log_event("head on Error too large");
    return false;
  }
  // The phrase must fit its 255 bytes: lengths 260 and 261 fail silently.
  if (length < kErrorHeadSize || static_cast<size_t>(length - kErrorHeadSize) > kStunReasonMax) return false;
  error.pad = read_u16(value);
  error.errorClass = value[2];
  error.number = value[3];
  error.reasonSize = static_cast<uint16_t>(length - kErrorHeadSize);
  memcpy(error.reason, value + kErrorHeadSize, error.reasonSize);
  error.reason[error.reasonSize] = '\0';
  return true;
}

bool parse_unknown_list(uint16_t length) {
  return length % 4 == 0 && length <= kUnknownListMax;
}

// One attribute: true when it was read (or may be skipped). Logs the
// attribute's own failure line after the value's specific ones.
bool parse_attribute(uint16_t type, const uint8_t* value, uint16_t length, StunMessage& m) {
  switch (type) {
    case kAttrMappedAddress:
      if (!parse_address(value, length, m.mappedAddress)) {
        common::log_event("problem parsing MappedAddress");
        return false;
      }
      m.hasMappedAddress = 1;
      common::log_event("MappedAddress = %08x:%d", m.mappedAddress.ip, m.mappedAddress.port);
      return true;
    case kAttrResponseAddress:
      if (!parse_address(value, length, m.responseAddress)) {
        common::log_event(" problem parsing ResponseAddress");
        return false;
      }
      m.hasResponseAddress = 1;
      common::log_event(" ResponseAddress = %08x:%d", m.responseAddress.ip, m.responseAddress.port);
      return true;
    case kAttrChangeRequest:
      if (!parse_change_request(value, length, m.changeRequest)) {
        common::log_event(" problem parsing ChangeRequest");
        return false;
      }
      m.hasChangeRequest = 1;
      return true;
    case kAttrSourceAddress:
      if (!parse_address(value, length, m.sourceAddress)) {
        common::log_event(" problem parsing SourceAddress");
        return false;
      }
      m.hasSourceAddress = 1;
      return true;
    case kAttrChangedAddress:
      if (!parse_address(value, length, m.changedAddress)) {
        common::log_event("problem parsing ChangedAddress");
        return false;
      }
      m.hasChangedAddress = 1;
      return true;
    case kAttrUsername:
      if (!parse_string(value, length, m.username)) {
        common::log_event("problem parsing Username");
        return false;
      }
      m.hasUsername = 1;
      return true;
    case kAttrPassword:
      if (!parse_string(value, length, m.password)) {
        common::log_event("problem parsing Password");
        return false;
      }
      m.hasPassword = 1;
      return true;
    case kAttrMessageIntegrity:
      if (!parse_integrity(value, length, m.messageIntegrity)) {
        common::log_event("problem parsing MessageIntegrity");
        return false;
      }
      m.hasMessageIntegrity = 1;
      return true;
    case kAttrErrorCode:
      if (!parse_error_code(value, length, m.errorCode)) {
        common::log_event("problem parsing ErrorCode");
        return false;
      }
      m.hasErrorCode = 1;
      return true;
    case kAttrUnknownAttributes:
      if (!parse_unknown_list(length)) {
        common::log_event("problem parsing UnknownAttribute");
        return false;
      }
      m.hasUnknownAttributes = 1;
      return true;
    case kAttrReflectedFrom:
      if (!parse_address(value, length, m.reflectedFrom)) {
        common::log_event("problem parsing ReflectedFrom");
        return false;
      }
      m.hasReflectedFrom = 1;
      return true;
    case kAttrXorOnly:
      m.xorOnly = 1;
      return true;
    case kAttrXorMappedAddress:
      // Read as it stands: this server never applies the exclusive-or.
      if (!parse_address(value, length, m.xorMappedAddress)) {
        common::log_event("problem parsing XorMappedAddress");
        return false;
      }
      m.hasXorMappedAddress = 1;
      return true;
    case kAttrServerName:
      if (!parse_string(value, length, m.serverName)) {
        common::log_event("problem parsing ServerName");
        return false;
      }
      m.hasServerName = 1;
      return true;
    case kAttrSecondaryAddress:
      if (!parse_address(value, length, m.secondaryAddress)) {
        common::log_event("problem parsing secondaryAddress");
        return false;
      }
      m.hasSecondaryAddress = 1;
      return true;
    default:
      return type >= kFirstOptionalType;
  }
}

}  // namespace

bool stun_parse_message(const uint8_t* data, size_t size, StunMessage& message) {
  message = StunMessage{};
  if (data == nullptr || size < kStunHeaderSize) {
    common::log_event("STUN: Bad message");
    return false;
  }
  message.messageType = read_u16(data);
  message.messageLength = read_u16(data + 2);
  memcpy(message.transactionId, data + 4, kStunTransactionIdSize);
  if (message.messageLength + kStunHeaderSize != size) {
    common::log_event("Message header length doesn't match message size: %d - %d",
                      message.messageLength, static_cast<int>(size));
    return false;
  }
  size_t offset = kStunHeaderSize;
  size_t remaining = message.messageLength;
  while (remaining > 0) {
    // Fewer than 4 stray bytes still name a type; the missing bytes read as 0
    // so that nothing past the datagram is ever read.
    uint8_t head[kAttrHeaderSize] = {};
    memcpy(head, data + offset, remaining < kAttrHeaderSize ? remaining : kAttrHeaderSize);
    const uint16_t type = read_u16(head);
    const uint16_t length = read_u16(head + 2);
    if (length + kAttrHeaderSize > remaining) {
      common::log_event("claims attribute is larger than size of message (attribute type=%d)", type);
      return false;
    }
    if (type == kAttrMessageIntegrity) message.integrityOffset = static_cast<uint16_t>(offset);
    if (!parse_attribute(type, data + offset + kAttrHeaderSize, length, message)) return false;
    offset += kAttrHeaderSize + length;
    remaining -= kAttrHeaderSize + length;
  }
  return true;
}

}  // namespace tenvarix::stun

// Decoding of received STUN messages. Each fault is logged with the texts the
// operator knows from earlier versions (their leading blanks included) and
// rejects the whole message.
#include <cstring>

#include "common/event_log.h"
#include "stun/stun_message.h"
#include "stun/stun_wire.h"

namespace tenvarix::stun {
namespace {

constexpr uint16_t kErrorTooLarge = 262;  // "head on Error too large" from here on
constexpr uint16_t kUnknownListMax = 16;  // bytes of UNKNOWN-ATTRIBUTES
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
  error.error_class = value[2];
  error.number = value[3];
  error.reason_size = static_cast<uint16_t>(length - kErrorHeadSize);
  memcpy(error.reason, value + kErrorHeadSize, error.reason_size);
  error.reason[error.reason_size] = '\0';
  return true;
}

bool parse_unknown_list(const uint8_t*, uint16_t length, StunMessage&) {
  return length % 4 == 0 && length <= kUnknownListMax;
}

// Reads the value into one member of the message with its kind's parser.
template <auto Member, auto Parse>
bool parse_into(const uint8_t* value, uint16_t length, StunMessage& m) {
  return Parse(value, length, m.*Member);
}

using ValueParser = bool (*)(const uint8_t* value, uint16_t length, StunMessage& m);

// How each known attribute is read. The failure line is logged after the
// value's own lines; a read address may be logged under its label.
struct AttributeRule {
  uint16_t type;
  uint8_t StunMessage::*present;
  ValueParser parse;  // nullptr: the type alone is the attribute
  const char* failure_line;
  const char* shown_label;  // nullptr: nothing logged on success
  StunAddress StunMessage::*shown;
};

constexpr AttributeRule kAttributeRules[] = {
    {kAttrMappedAddress, &StunMessage::has_mapped_address, parse_into<&StunMessage::mapped_address, parse_address>,
     "problem parsing MappedAddress", "MappedAddress", &StunMessage::mapped_address},
    {kAttrResponseAddress, &StunMessage::has_response_address,
     parse_into<&StunMessage::response_address, parse_address>, " problem parsing ResponseAddress", " ResponseAddress",
     &StunMessage::response_address},
    {kAttrChangeRequest, &StunMessage::has_change_request,
     parse_into<&StunMessage::change_request, parse_change_request>, " problem parsing ChangeRequest", nullptr,
     nullptr},
    {kAttrSourceAddress, &StunMessage::has_source_address, parse_into<&StunMessage::source_address, parse_address>,
     " problem parsing SourceAddress", nullptr, nullptr},
    {kAttrChangedAddress, &StunMessage::has_changed_address, parse_into<&StunMessage::changed_address, parse_address>,
     "problem parsing ChangedAddress", nullptr, nullptr},
    {kAttrUsername, &StunMessage::has_username, parse_into<&StunMessage::username, parse_string>,
     "problem parsing Username", nullptr, nullptr},
    {kAttrPassword, &StunMessage::has_password, parse_into<&StunMessage::password, parse_string>,
     "problem parsing Password", nullptr, nullptr},
    {kAttrMessageIntegrity, &StunMessage::has_message_integrity,
     parse_into<&StunMessage::message_integrity, parse_integrity>, "problem parsing MessageIntegrity", nullptr,
     nullptr},
    {kAttrErrorCode, &StunMessage::has_error_code, parse_into<&StunMessage::error_code, parse_error_code>,
     "problem parsing ErrorCode", nullptr, nullptr},
    // The listed types are checked for shape only, not kept.
    {kAttrUnknownAttributes, &StunMessage::has_unknown_attributes, parse_unknown_list,
     "problem parsing UnknownAttribute", nullptr, nullptr},
    {kAttrReflectedFrom, &StunMessage::has_reflected_from, parse_into<&StunMessage::reflected_from, parse_address>,
     "problem parsing ReflectedFrom", nullptr, nullptr},
    {kAttrXorOnly, &StunMessage::xor_only, nullptr, nullptr, nullptr, nullptr},
    // Read as it stands: this server never applies the exclusive-or.
    {kAttrXorMappedAddress, &StunMessage::has_xor_mapped_address,
     parse_into<&StunMessage::xor_mapped_address, parse_address>, "problem parsing XorMappedAddress", nullptr, nullptr},
    {kAttrServerName, &StunMessage::has_server_name, parse_into<&StunMessage::server_name, parse_string>,
     "problem parsing ServerName", nullptr, nullptr},
    {kAttrSecondaryAddress, &StunMessage::has_secondary_address,
     parse_into<&StunMessage::secondary_address, parse_address>, "problem parsing secondaryAddress", nullptr, nullptr},
};

const AttributeRule* find_attribute_rule(uint16_t type) {
  for (const AttributeRule& rule : kAttributeRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

// One attribute: true when it was read (or may be skipped).
bool parse_attribute(uint16_t type, const uint8_t* value, uint16_t length, StunMessage& m) {
  const AttributeRule* rule = find_attribute_rule(type);
  if (rule == nullptr) return type >= kFirstOptionalType;
  if (rule->parse != nullptr && !rule->parse(value, length, m)) {
    common::log_event("%s", rule->failure_line);
    return false;
  }
  m.*rule->present = 1;
  if (rule->shown_label != nullptr) {
    const StunAddress& address = m.*rule->shown;
    common::log_event("%s = %08x:%d", rule->shown_label, address.ip, address.port);
  }
  return true;
}

}  // namespace

bool stun_parse_message(const uint8_t* data, size_t size, StunMessage& message) {
  message = StunMessage{};
  if (data == nullptr || size < kStunHeaderSize) {
    common::log_event("STUN: Bad message");
    return false;
  }
  message.message_type = read_u16(data);
  message.message_length = read_u16(data + 2);
  memcpy(message.transaction_id, data + 4, kStunTransactionIdSize);
  if (message.message_length + kStunHeaderSize != size) {
    common::log_event("Message header length doesn't match message size: %d - %d", message.message_length,
                      static_cast<int>(size));
    return false;
  }
  size_t offset = kStunHeaderSize;
  size_t remaining = message.message_length;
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
    if (type == kAttrMessageIntegrity) message.integrity_offset = static_cast<uint16_t>(offset);
    if (!parse_attribute(type, data + offset + kAttrHeaderSize, length, message)) return false;
    offset += kAttrHeaderSize + length;
    remaining -= kAttrHeaderSize + length;
  }
  return true;
}

}  // namespace tenvarix::stun

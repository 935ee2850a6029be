// The classic STUN message (RFC 3489 §11) as this server reads and writes it:
// the RFC's attributes plus XorOnly (0x0021), XOR-MAPPED-ADDRESS (0x8020),
// SERVER-NAME (0x8022) and a secondary address (0x8050).
//
// Inside a StunMessage ports and IPv4 addresses are host-order numbers; on
// the wire everything is big-endian. A fresh (value-initialised) message is
// all zero, every presence flag 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tenvarix::stun {

constexpr size_t kStunHeaderSize = 20;
constexpr size_t kStunBufferSize = 2048;  // receive and response buffers
constexpr size_t kStunStringSize = 256;   // 252 value bytes at most, then the NUL
constexpr size_t kStunReasonSize = 256;   // 255 phrase bytes and the NUL
constexpr size_t kStunReasonMax = 255;
constexpr size_t kStunIntegritySize = 20;  // HMAC-SHA1 output
constexpr size_t kStunTransactionIdSize = 16;

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingResponse = 0x0101;
constexpr uint16_t kBindingErrorResponse = 0x0111;
constexpr uint16_t kSharedSecretRequest = 0x0002;
constexpr uint16_t kSharedSecretResponse = 0x0102;
constexpr uint16_t kSharedSecretErrorResponse = 0x0112;

enum StunAttributeType : uint16_t {
  kAttrMappedAddress = 0x0001,
  kAttrResponseAddress = 0x0002,
  kAttrChangeRequest = 0x0003,
  kAttrSourceAddress = 0x0004,
  kAttrChangedAddress = 0x0005,
  kAttrUsername = 0x0006,
  kAttrPassword = 0x0007,
  kAttrMessageIntegrity = 0x0008,
  kAttrErrorCode = 0x0009,
  kAttrUnknownAttributes = 0x000A,
  kAttrReflectedFrom = 0x000B,
  kAttrXorOnly = 0x0021,
  kAttrXorMappedAddress = 0x8020,
  kAttrServerName = 0x8022,
  kAttrSecondaryAddress = 0x8050,
};

// CHANGE-REQUEST flag bits (RFC 3489 §11.2.4).
constexpr uint32_t kChangeIpFlag = 4;
constexpr uint32_t kChangePortFlag = 2;

struct StunAddress {
  uint8_t pad;     // first wire byte, as received
  uint8_t family;  // 1 = IPv4, the only family accepted
  uint16_t port;   // host order
  uint32_t ip;     // host order, first octet in the most significant byte
};

struct StunString {
  char value[kStunStringSize];  // the bytes as received, then a NUL
  uint16_t size;                // 0..252, a multiple of 4
};

struct StunError {
  uint16_t pad;         // first two wire bytes (0 when sent)
  uint8_t error_class;  // hundreds digit of the code
  uint8_t number;       // code modulo 100
  char reason[kStunReasonSize];
  uint16_t reason_size;
};

struct StunMessage {
  uint16_t message_type;
  uint16_t message_length;  // length of the attribute part, as in the header
  uint8_t transaction_id[kStunTransactionIdSize];

  uint8_t has_mapped_address;
  StunAddress mapped_address;
  uint8_t has_response_address;
  StunAddress response_address;
  uint8_t has_change_request;
  uint32_t change_request;
  uint8_t has_source_address;
  StunAddress source_address;
  uint8_t has_changed_address;
  StunAddress changed_address;
  uint8_t has_username;
  StunString username;
  uint8_t has_password;
  StunString password;
  uint8_t has_message_integrity;
  uint8_t message_integrity[kStunIntegritySize];
  uint8_t has_error_code;
  StunError error_code;
  uint8_t has_unknown_attributes;  // the listed types are not kept
  uint8_t has_reflected_from;
  StunAddress reflected_from;
  uint8_t has_xor_mapped_address;
  StunAddress xor_mapped_address;
  uint8_t xor_only;
  uint8_t has_server_name;
  StunString server_name;
  uint8_t has_secondary_address;
  StunAddress secondary_address;

  // Offset of the (last) MESSAGE-INTEGRITY attribute in the parsed bytes, so
  // that its HMAC can be checked over the bytes before it; 0 when absent.
  uint16_t integrity_offset;
};

// Clears `message`, then decodes `size` bytes into it. Returns false on the
// first fault after logging it; `message` may then be partly filled.
[[nodiscard]] bool stun_parse_message(const uint8_t* data, size_t size, StunMessage& message);

// Writes `message` in wire order into `out` and returns the byte count. With
// `with_integrity` a MESSAGE-INTEGRITY attribute closes the message: the
// RFC 3489 §11.2.8 HMAC-SHA1 keyed with `integrity_key`.
size_t stun_encode_message(const StunMessage& message, uint8_t (&out)[kStunBufferSize], bool with_integrity,
                           std::string_view integrity_key = {});

// Makes `message` a Binding Error Response carrying ERROR-CODE
// error_class * 100 + number; the phrase is cut to 255 bytes.
void stun_set_error(StunMessage& message, uint8_t error_class, uint8_t number, const char* reason);

}  // namespace tenvarix::stun

/*
 * Turns one received datagram into a finished StunAnswer: the response message, the address it
 * goes to, the change flags and the signing key. stun_handle_request clears the answer, parses the
 * datagram and then tests it in a fixed order: message type, MESSAGE-INTEGRITY without USERNAME,
 * test account. A request stopped on the way gets an error answer or, if unparsed or of another
 * type, false; the rest goes to build_binding_response. Encoding and sending are left to the
 * caller, and no state is kept between calls.
 */
#include "stun/stun_request.h"

#include <cstring>

#include "common/event_log.h"
#include "stun/stun_integrity.h"

namespace tenvarix::stun {
namespace {

constexpr char kNoUserNameReason[] = "No UserName and contains MessageIntegrity";
constexpr char kBadIntegrityReason[] = "MessageIntegrity is bad. Use the test account";
constexpr char kUseTlsReason[] = "Use TLS";  // RFC 3489 §11.2.9, code 433
// Eight digits of 4 bits fill a uint32_t exactly, so the shifts in username_address push no digit
// out.
constexpr size_t kHexAddressDigits = 8;

// The class and number are passed apart: 4 and 33 make 433. An error goes back to the sender even
// if the request named a RESPONSE-ADDRESS, and with_integrity stays false from the reset, so it is
// unsigned.
void answer_error(StunAnswer& answer, const StunMessage& request, const StunAddress& sender, uint8_t error_class,
                  uint8_t number, const char* reason) {
  stun_set_error(answer.response, error_class, number, reason);
  memcpy(answer.response.transaction_id, request.transaction_id, kStunTransactionIdSize);
  answer.destination = sender;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The IPv4 address written as up to 8 hexadecimal digits at the start of a
// long USERNAME; 0 when it begins with anything else.
uint32_t username_address(const StunString& username) {
  // "c0a80001" gives 0xC0A80001, which is 192.168.0.1. The first character that is no hex digit
  // ends the number but keeps what was read: "7fz" gives 0x7F.
  uint32_t ip = 0;
  for (size_t i = 0; i < kHexAddressDigits && i < username.size; ++i) {
    const int digit = hex_digit(username.value[i]);
    if (digit < 0) break;
    ip = (ip << 4) | static_cast<uint32_t>(digit);
  }
  return ip;
}

// kAnswered means the answer already holds a complete error and must not be built over; kGoOn
// means that only the integrity key has been settled.
enum class AccountCheck { kGoOn, kAnswered };

// The test-account step for a request with USERNAME and MESSAGE-INTEGRITY.
AccountCheck check_account(const uint8_t* data, size_t size, const StunMessage& request, const StunAddress& sender,
                           const StunAccount& account, StunAnswer& answer) {
  common::log_event("STUN: Validating username: %s", request.username.value);
  // Without the first test an empty USERNAME would match an account that has no user name.
  const bool known = account.user[0] != '\0' && strcmp(request.username.value, account.user) == 0;
  if (!known) {
    common::log_event("STUN: Invalid username: %s Send 430.", request.username.value);
    answer.integrity_key = "";
    return AccountCheck::kGoOn;
  }
  common::log_event("STUN: Validating MessageIntegrity");
  // The HMAC is computed over the message as it was received, so the raw bytes are needed beside
  // the parsed request.
  if (!stun_integrity_check(data, size, request, account.password)) {
    common::log_event("STUN: MessageIntegrity is bad. Sending");
    answer_error(answer, request, sender, 4, 3, kBadIntegrityReason);
    return AccountCheck::kAnswered;
  }
  answer.integrity_key = account.password;
  return AccountCheck::kGoOn;
}

void build_binding_response(const StunMessage& request, const StunAddress& sender, const StunAddress& primary,
                            const StunAddress& alternate, StunAnswer& answer) {
  StunMessage& r = answer.response;
  // A RESPONSE-ADDRESS with port 0 counts as absent, and the answer then goes to the sender.
  const bool to_response_address = request.has_response_address && request.response_address.port != 0;
  answer.destination = to_response_address ? request.response_address : sender;
  const StunAddress mapped =
      request.has_mapped_address && request.mapped_address.port != 0 ? request.mapped_address : sender;
  const uint32_t flags = request.has_change_request ? request.change_request : 0;
  answer.change_ip = (flags & kChangeIpFlag) != 0;
  answer.change_port = (flags & kChangePortFlag) != 0;

  r.message_type = kBindingResponse;
  memcpy(r.transaction_id, request.transaction_id, kStunTransactionIdSize);
  if (!request.xor_only) {
    r.has_mapped_address = 1;
    r.mapped_address = mapped;
  }
  // One IP address only: a change of IP keeps the primary address.
  r.has_source_address = 1;
  r.source_address = primary;
  r.source_address.port = answer.change_port ? alternate.port : primary.port;
  r.has_changed_address = 1;
  r.changed_address = alternate;
  if (request.has_username && request.username.size > 0) {
    r.has_username = 1;
    r.username = request.username;
  }
  r.has_server_name = 1;
  memcpy(r.server_name.value, kStunServerName, sizeof kStunServerName);
  r.server_name.size = kServerNameSize;
  // A MESSAGE-INTEGRITY without USERNAME has been answered before this point, so a signed response
  // here has had its key chosen by check_account.
  answer.with_integrity = request.has_username && request.has_message_integrity;
  if (to_response_address) {
    // RFC 3489 §8.2: a response sent elsewhere names its requester, so the
    // server cannot be used to reflect traffic at a third party anonymously.
    r.has_reflected_from = 1;
    r.reflected_from = sender;
  } else if (request.has_username && request.username.size >= kReflectedUsernameMin) {
    r.has_reflected_from = 1;
    r.reflected_from = StunAddress{0, 1, 0, username_address(request.username)};
  }
}

}  // namespace

bool stun_handle_request(const uint8_t* data, size_t size, const StunAddress& sender, const StunAddress& primary,
                         const StunAddress& alternate, const StunAccount& account, StunAnswer& answer) {
  // Clears what an earlier request left in the answer; the code below only switches fields on and
  // relies on the others being zero.
  answer = StunAnswer{};
  // The reset leaves a null pointer here, and the caller hands the key to the encoder for unsigned
  // answers too.
  answer.integrity_key = "";
  StunMessage request;
  if (!stun_parse_message(data, size, request)) {
    common::log_event("STUN: Request did not parse");
    return false;
  }
  if (request.message_type == kSharedSecretRequest) {
    // RFC 3489 §8.1: shared secrets are handed out over TLS only.
    common::log_event("STUN: Received SharedSecretRequestMsg on udp. send error 433.");
    answer_error(answer, request, sender, 4, 33, kUseTlsReason);
    // Set after answer_error, which also serves Binding Requests, so that the error type matches
    // the request.
    answer.response.message_type = kSharedSecretErrorResponse;
    return true;
  }
  if (request.message_type != kBindingRequest) {
    common::log_event("STUN: Unknown or unsupported request");
    return false;
  }
  // Must come before check_account, which reads the USERNAME without testing that there is one.
  if (request.has_message_integrity && !request.has_username) {
    common::log_event("STUN: No UserName. Send 432.");
    answer_error(answer, request, sender, 4, 32, kNoUserNameReason);
    return true;
  }
  if (request.has_message_integrity &&
      check_account(data, size, request, sender, account, answer) == AccountCheck::kAnswered) {
    return true;
  }
  build_binding_response(request, sender, primary, alternate, answer);
  return true;
}

}  // namespace tenvarix::stun

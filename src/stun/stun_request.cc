#include "stun/stun_request.h"

#include <cstring>

#include "common/event_log.h"
#include "stun/stun_integrity.h"

namespace tenvarix::stun {
namespace {

constexpr char kNoUserNameReason[] = "No UserName and contains MessageIntegrity";
constexpr char kBadIntegrityReason[] = "MessageIntegrity is bad. Use the test account";
constexpr char kUseTlsReason[] = "Use TLS";  // RFC 3489 §11.2.9, code 433
constexpr size_t kHexAddressDigits = 8;

void answer_error(StunAnswer& answer, const StunMessage& request, const StunAddress& sender,
                  uint8_t error_class, uint8_t number, const char* reason) {
  stun_set_error(answer.response, error_class, number, reason);
  memcpy(answer.response.transactionId, request.transactionId, kStunTransactionIdSize);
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
  uint32_t ip = 0;
  for (size_t i = 0; i < kHexAddressDigits && i < username.size; ++i) {
    const int digit = hex_digit(username.value[i]);
    if (digit < 0) break;
    ip = (ip << 4) | static_cast<uint32_t>(digit);
  }
  return ip;
}

enum class AccountCheck { kGoOn, kAnswered };

// The test-account step for a request with USERNAME and MESSAGE-INTEGRITY.
AccountCheck check_account(const uint8_t* data, size_t size, const StunMessage& request,
                           const StunAddress& sender, const StunAccount& account,
                           StunAnswer& answer) {
  common::log_event("STUN: Validating username: %s", request.username.value);
  const bool known = account.user[0] != '\0' && strcmp(request.username.value, account.user) == 0;
  if (!known) {
    common::log_event("STUN: Invalid username: %s Send 430.", request.username.value);
    answer.integrity_key = "";
    return AccountCheck::kGoOn;
  }
  common::log_event("STUN: Validating MessageIntegrity");
  if (!stun_integrity_check(data, size, request, account.password)) {
    common::log_event("STUN: MessageIntegrity is bad. Sending");
    answer_error(answer, request, sender, 4, 3, kBadIntegrityReason);
    return AccountCheck::kAnswered;
  }
  answer.integrity_key = account.password;
  return AccountCheck::kGoOn;
}

void build_binding_response(const StunMessage& request, const StunAddress& sender,
                            const StunAddress& primary, const StunAddress& alternate,
                            StunAnswer& answer) {
  StunMessage& r = answer.response;
  const bool to_response_address = request.hasResponseAddress && request.responseAddress.port != 0;
  answer.destination = to_response_address ? request.responseAddress : sender;
  const StunAddress mapped =
      request.hasMappedAddress && request.mappedAddress.port != 0 ? request.mappedAddress : sender;
  const uint32_t flags = request.hasChangeRequest ? request.changeRequest : 0;
  answer.change_ip = (flags & kChangeIpFlag) != 0;
  answer.change_port = (flags & kChangePortFlag) != 0;

  r.messageType = kBindingResponse;
  memcpy(r.transactionId, request.transactionId, kStunTransactionIdSize);
  if (!request.xorOnly) {
    r.hasMappedAddress = 1;
    r.mappedAddress = mapped;
  }
  // One IP address only: a change of IP keeps the primary address.
  r.hasSourceAddress = 1;
  r.sourceAddress = primary;
  r.sourceAddress.port = answer.change_port ? alternate.port : primary.port;
  r.hasChangedAddress = 1;
  r.changedAddress = alternate;
  if (request.hasUsername && request.username.size > 0) {
    r.hasUsername = 1;
    r.username = request.username;
  }
  r.hasServerName = 1;
  memcpy(r.serverName.value, kStunServerName, sizeof kStunServerName);
  r.serverName.size = kServerNameSize;
  answer.with_integrity = request.hasUsername && request.hasMessageIntegrity;
  if (to_response_address) {
    // RFC 3489 §8.2: a response sent elsewhere names its requester, so the
    // server cannot be used to reflect traffic at a third party anonymously.
    r.hasReflectedFrom = 1;
    r.reflectedFrom = sender;
  } else if (request.hasUsername && request.username.size >= kReflectedUsernameMin) {
    r.hasReflectedFrom = 1;
    r.reflectedFrom = StunAddress{0, 1, 0, username_address(request.username)};
  }
}

}  // namespace

bool stun_handle_request(const uint8_t* data, size_t size, const StunAddress& sender,
                         const StunAddress& primary, const StunAddress& alternate,
                         const StunAccount& account, StunAnswer& answer) {
  answer = StunAnswer{};
  answer.integrity_key = "";
  StunMessage request;
  if (!stun_parse_message(data, size, request)) {
    common::log_event("STUN: Request did not parse");
    return false;
  }
  if (request.messageType == kSharedSecretRequest) {
    // RFC 3489 §8.1: shared secrets are handed out over TLS only.
    common::log_event("STUN: Received SharedSecretRequestMsg on udp. send error 433.");
    answer_error(answer, request, sender, 4, 33, kUseTlsReason);
    answer.response.messageType = kSharedSecretErrorResponse;
    return true;
  }
  if (request.messageType != kBindingRequest) {
    common::log_event("STUN: Unknown or unsupported request");
    return false;
  }
  if (request.hasMessageIntegrity && !request.hasUsername) {
    common::log_event("STUN: No UserName. Send 432.");
    answer_error(answer, request, sender, 4, 32, kNoUserNameReason);
    return true;
  }
  if (request.hasMessageIntegrity &&
      check_account(data, size, request, sender, account, answer) == AccountCheck::kAnswered) {
    return true;
  }
  build_binding_response(request, sender, primary, alternate, answer);
  return true;
}

}  // namespace tenvarix::stun

// The answer to one received STUN request (RFC 3489 §8.2, §9.2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "stun/stun_message.h"

namespace tenvarix::stun {

// The one account whose requests with MESSAGE-INTEGRITY are checked. An empty
// user name means there is none: every USERNAME is then unknown.
struct StunAccount {
  char user[kStunStringSize];
  char password[kStunStringSize];
};

struct StunAnswer {
  StunMessage response;
  StunAddress destination;  // where the response goes; ip or port 0 = nowhere
  bool change_ip;
  bool change_port;
  bool with_integrity;
  // The HMAC key when with_integrity: the account's password when the
  // request proved to know it, empty otherwise (never sign with a secret for
  // a client that has not shown it). Points into the StunAccount.
  const char* integrity_key;
};

constexpr char kStunServerName[] = "Tenvarix 0.96p";
constexpr uint16_t kServerNameSize = 16;      // the name padded with zero bytes
constexpr size_t kReflectedUsernameMin = 65;  // longer USERNAMEs name an address

// Decodes `size` bytes from `sender` and builds the answer. `primary` and
// `alternate` are the server's two transport addresses. Returns false when
// the request is dropped (after its log lines); `account` must outlive
// `answer`.
[[nodiscard]] bool stun_handle_request(const uint8_t* data, size_t size, const StunAddress& sender,
                                       const StunAddress& primary, const StunAddress& alternate,
                                       const StunAccount& account, StunAnswer& answer);

}  // namespace tenvarix::stun

// Where a presented token (a login's body, a request's bearer header) meets
// the stored key derivation. Each check costs PBKDF2's 100 000 rounds, so a
// guesser must not choose how many run: an address that the login throttle
// holds back is refused before any is spent on it, and only kAtOnce checks
// run at a time across all clients, the others waiting their turn up to
// kTurnWait and then refused. A right token clears its address; a wrong one
// makes it wait, as a wrong login does.
#pragma once

#include <chrono>
#include <semaphore>
#include <string_view>

#include "console/console_access.h"
#include "console/login_throttle.h"

namespace tenvarix::console {

enum class TokenOutcome {
  kRight,
  kWrong,
  kThrottled,  // the address must wait (TokenCheck::wait): 429
  kBusy,       // no turn came within kTurnWait: 503
};

struct TokenCheck {
  TokenOutcome outcome = TokenOutcome::kWrong;
  std::chrono::milliseconds wait{0};  // for kThrottled
};

class TokenChecks {
 public:
  static constexpr int kAtOnce = 2;
  static constexpr std::chrono::milliseconds kTurnWait{2000};

  // Checks `candidate` from `address` against `stored` (token_matches),
  // recording the outcome in `throttle`.
  [[nodiscard]] TokenCheck check(std::string_view stored, std::string_view candidate, std::string_view address,
                                 LoginThrottle& throttle);

 private:
  std::counting_semaphore<kAtOnce> turns_{kAtOnce};
};

}  // namespace tenvarix::console

// Slows a token guesser down: after each wrong token from a client address
// the next login from that address is refused for a delay that doubles with
// every further wrong token, up to kLongestDelay. A right token clears the
// address. The table has a fixed size, so a guesser spreading over many
// addresses cannot grow it; the address quiet longest gives its place up.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "console/console_access.h"

namespace tenvarix::console {

class LoginThrottle {
 public:
  static constexpr size_t kAddresses = 256;
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kLongestDelay{60000};
  // An address that kept quiet this long starts again from no delay.
  static constexpr std::chrono::minutes kForgetAfter{60};

  // The time `address` must still wait before its next login; zero when it may try now.
  [[nodiscard]] std::chrono::milliseconds wait_left(std::string_view address, Clock::time_point now) const;
  void record_failure(std::string_view address, Clock::time_point now);
  void record_success(std::string_view address);

 private:
  struct Entry {
    std::string address;  // empty: a free place
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point allowed_from;
  };
  // The entry's index, or kAddresses when the address has none; under lock_.
  size_t index_of(std::string_view address) const;
  mutable std::mutex lock_;
  Entry entries_[kAddresses];  // guarded by lock_
};

}  // namespace tenvarix::console

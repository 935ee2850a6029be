/*
 * Keeps one entry per failing client address in a fixed table, with every access under lock_.
 * record_failure sets the time from which the address may try again, wait_left reports what
 * remains of it, and record_success frees the entry; refusing the login is left to the caller.
 */
#include "console/login_throttle.h"

#include <algorithm>

namespace tenvarix::console {
namespace {

// 500 ms doubled per further failure: the shift stops once the cap is passed.
std::chrono::milliseconds delay_after(int failures) {
  std::chrono::milliseconds delay = LoginThrottle::kFirstDelay;
  // 1 failure gives 500 ms, 2 give 1000, 7 give 32000; 8 reach 64000 and are cut to 60000.
  for (int i = 1; i < failures && delay < LoginThrottle::kLongestDelay; ++i) delay *= 2;
  return std::min(delay, LoginThrottle::kLongestDelay);
}

}  // namespace

size_t LoginThrottle::index_of(std::string_view address) const {
  for (size_t i = 0; i < kAddresses; ++i) {
    if (!entries_[i].address.empty() && entries_[i].address == address) return i;
  }
  return kAddresses;
}

std::chrono::milliseconds LoginThrottle::wait_left(std::string_view address, Clock::time_point now) const {
  std::lock_guard<std::mutex> hold(lock_);
  const size_t at = index_of(address);
  if (at == kAddresses || now >= entries_[at].allowed_from) return std::chrono::milliseconds::zero();
  // Rounded up, so a rest below one millisecond is not reported as zero.
  return std::chrono::ceil<std::chrono::milliseconds>(entries_[at].allowed_from - now);
}

void LoginThrottle::record_failure(std::string_view address, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  const size_t at = index_of(address);
  Entry* entry = at < kAddresses ? &entries_[at] : nullptr;
  if (entry == nullptr) {
    // Free places sort first, then the oldest last failure.
    entry = std::min_element(std::begin(entries_), std::end(entries_), [](const Entry& a, const Entry& b) {
      if (a.address.empty() != b.address.empty()) return a.address.empty();
      return a.last_failure < b.last_failure;
    });
    *entry = Entry{std::string(address), 0, now, now};
  }
  if (now - entry->last_failure >= kForgetAfter) entry->failures = 0;
  // The cap keeps the count from overflowing; the delay is at its longest well before.
  entry->failures = std::min(entry->failures + 1, 1000);
  entry->last_failure = now;
  entry->allowed_from = now + delay_after(entry->failures);
}

void LoginThrottle::record_success(std::string_view address) {
  std::lock_guard<std::mutex> hold(lock_);
  const size_t at = index_of(address);
  if (at < kAddresses) entries_[at] = Entry{};
}

}  // namespace tenvarix::console

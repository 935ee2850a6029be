// "At most once per interval per address" for log lines that outside hosts
// can provoke, in fixed memory: a flood from many addresses can neither grow
// the table nor make any one address logged more often than the interval.
#pragma once

#include <cstdint>

namespace tenvarix::policy {

constexpr int kRateLimitSlots = 64;  // addresses remembered at once

struct AddressRateLimit {
  struct Slot {
    uint32_t ip = 0;       // network order, as in SockAddr
    uint32_t last_ms = 0;  // tick of the last admitted line
    bool used = false;
  };
  Slot slots[kRateLimitSlots];
};

// True when a line for ip may be written at tick now_ms (and records it):
// the address was not admitted within the last interval_ms. A slot is
// reused only once its address is older than the interval, so when every
// slot holds a younger address the new one is refused, never one of them
// admitted twice.
[[nodiscard]] bool rate_limit_admit(AddressRateLimit& limit, uint32_t ip, uint32_t now_ms, uint32_t interval_ms);

}  // namespace tenvarix::policy

// The bound on answers sent to an address other than the requester's
// (RESPONSE-ADDRESS, RFC 3489 §8.2). REFLECTED-FROM names the requester, but
// every such answer is still some 88 bytes that a 32-byte request aims at a
// third host; [Stun] ReflectPerSecond of them pass per second in all.
#pragma once

#include <cstdint>

#include "common/rate_window.h"
#include "stun/stun_message.h"

namespace tenvarix::stun {

constexpr uint16_t kDefaultReflectPerSecond = 20;

// Owned by the STUN thread.
struct StunReflectLimit {
  uint32_t per_second = kDefaultReflectPerSecond;  // 0: no such answer at all
  common::RateWindow answers;
  common::RateWindow log_lines;  // one drop line per second at most
};

// True when the answer for a request from `sender` may go to `destination`:
// always when that is the sender's own address and port, otherwise while the
// second's budget lasts. A refused answer is counted for /metrics and logged,
// one line per second at most.
[[nodiscard]] bool stun_reflect_allowed(StunReflectLimit& limit, const StunAddress& sender,
                                        const StunAddress& destination, uint32_t now_ms);

}  // namespace tenvarix::stun

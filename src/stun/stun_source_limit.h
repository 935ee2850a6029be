// The bound on answers sent back to the requester itself: a forged source
// address makes every answer a reflection at whoever owns that address, and
// an answer is some 2.5 to 4 times its request. [Stun] PerSourcePerSecond of
// them go to any one IPv4 address per second; a device or softphone asks a
// few times a minute, so only a flood ever meets the bound.
#pragma once

#include <cstdint>

#include "common/rate_window.h"
#include "stun/stun_message.h"

namespace tenvarix::stun {

constexpr uint16_t kDefaultPerSourcePerSecond = 50;
// Addresses followed at once: sets of kSourceWays; in a full set the window
// that let the fewest answers through gives way to a new address, so that
// sources beyond that many in one second only shorten each other's memory,
// never lift the bound for one that floods.
constexpr uint32_t kSourceSets = 128;
constexpr uint32_t kSourceWays = 8;

struct SourceWindow {
  uint32_t ip = 0;
  common::RateWindow answers;
};

// Owned by the STUN thread (static storage: it is too large for its stack).
struct StunSourceLimit {
  uint32_t per_second = kDefaultPerSourcePerSecond;  // 0: no bound
  uint32_t hash_key = 0;                             // chosen at the start, so that no sender can aim at a set
  SourceWindow windows[kSourceSets * kSourceWays];
  common::RateWindow log_lines;  // one drop line per second at most
};

// Forgets every address and draws a fresh hash key.
void stun_source_limit_reset(StunSourceLimit& limit, uint32_t per_second);

// True when the answer for a request from `sender` to `destination` may go
// out: always when it goes elsewhere (ReflectPerSecond bounds those),
// otherwise while the sender's address has budget left in its second. A
// refused answer is counted for /metrics and logged, one line per second at
// most.
[[nodiscard]] bool stun_source_allowed(StunSourceLimit& limit, const StunAddress& sender,
                                       const StunAddress& destination, uint32_t now_ms);

}  // namespace tenvarix::stun

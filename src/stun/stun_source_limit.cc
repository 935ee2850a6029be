#include "stun/stun_source_limit.h"

#include <sys/random.h>

#include "common/clock.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "stun/stun_address_text.h"

namespace tenvarix::stun {
namespace {

uint32_t set_of(const StunSourceLimit& limit, uint32_t ip) {
  // Fibonacci hashing over the keyed address: the top bits spread well.
  return ((ip ^ limit.hash_key) * 0x9E3779B1u) % kSourceSets;
}

bool window_over(const common::RateWindow& w, uint32_t now_ms) {
  const int32_t age = common::tick_diff(now_ms, w.start_ms);
  return !w.open || age < 0 || age >= static_cast<int32_t>(common::kRateWindowMs);
}

// The address's window, or the one that gives way to it: a window whose
// second is over, else the one that let the fewest answers through, so that
// a flooding address keeps its spent window however many others pass by.
SourceWindow& window_for(StunSourceLimit& limit, uint32_t ip, uint32_t now_ms) {
  SourceWindow* set = &limit.windows[set_of(limit, ip) * kSourceWays];
  SourceWindow* free_one = nullptr;
  SourceWindow* least = &set[0];
  for (uint32_t i = 0; i < kSourceWays; ++i) {
    SourceWindow& w = set[i];
    if (w.answers.open && w.ip == ip) return w;
    if (free_one == nullptr && window_over(w.answers, now_ms)) free_one = &w;
    if (w.answers.taken < least->answers.taken) least = &w;
  }
  SourceWindow& given = free_one != nullptr ? *free_one : *least;
  given = SourceWindow{ip, {}};
  return given;
}

}  // namespace

void stun_source_limit_reset(StunSourceLimit& limit, uint32_t per_second) {
  limit = StunSourceLimit{};
  limit.per_second = per_second;
  // Without kernel randomness the sets are only easier to aim at; the
  // bound itself holds all the same.
  if (getrandom(&limit.hash_key, sizeof limit.hash_key, 0) != static_cast<ssize_t>(sizeof limit.hash_key)) {
    limit.hash_key = 0;
  }
}

bool stun_source_allowed(StunSourceLimit& limit, const StunAddress& sender, const StunAddress& destination,
                         uint32_t now_ms) {
  if (limit.per_second == 0 || destination.ip != sender.ip || destination.port != sender.port) return true;
  if (common::rate_window_take(window_for(limit, sender.ip, now_ms).answers, now_ms, limit.per_second)) {
    return true;
  }
  common::metrics_count(common::Counter::kStunAnswersDropped);
  if (common::rate_window_take(limit.log_lines, now_ms, 1)) {
    char from[kStunAddressTextSize];
    stun_address_text(sender, from);
    common::log_event("STUN: answers to %s dropped (PerSourcePerSecond %u)", from,
                      static_cast<unsigned>(limit.per_second));
  }
  return false;
}

}  // namespace tenvarix::stun

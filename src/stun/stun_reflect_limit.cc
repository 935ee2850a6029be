/*
 * Sorts answers into those going back to the requester, which pass unmetered, and those aimed
 * elsewhere, which draw on one shared budget per second.
 */
#include "stun/stun_reflect_limit.h"

#include "common/event_log.h"
#include "common/metrics.h"
#include "stun/stun_address_text.h"

namespace tenvarix::stun {

bool stun_reflect_allowed(StunReflectLimit& limit, const StunAddress& sender, const StunAddress& destination,
                          uint32_t now_ms) {
  // The same IP with another port counts as elsewhere.
  if (destination.ip == sender.ip && destination.port == sender.port) return true;
  if (common::rate_window_take(limit.answers, now_ms, limit.per_second)) return true;
  // Counted before the log window is asked, so refusals without a line still show in the counter.
  common::metrics_count(common::Counter::kStunReflectionsDropped);
  if (common::rate_window_take(limit.log_lines, now_ms, 1)) {
    char to[kStunAddressTextSize];
    char from[kStunAddressTextSize];
    stun_address_text(destination, to);
    stun_address_text(sender, from);
    common::log_event("STUN: answer to %s for %s dropped (ReflectPerSecond %u)", to, from,
                      static_cast<unsigned>(limit.per_second));
  }
  return false;
}

}  // namespace tenvarix::stun

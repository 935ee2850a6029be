/*
 * Decides in one pass over the fixed slots whether an address may log again. Its own slot settles
 * it if there is one; otherwise the first unused or expired slot is taken.
 */
#include "policy/address_rate_limit.h"

#include "common/clock.h"

namespace tenvarix::policy {
namespace {

bool expired(const AddressRateLimit::Slot& slot, uint32_t now_ms, uint32_t interval_ms) {
  return !slot.used || common::tick_diff(now_ms, slot.last_ms) >= static_cast<int32_t>(interval_ms);
}

}  // namespace

bool rate_limit_admit(AddressRateLimit& limit, uint32_t ip, uint32_t now_ms, uint32_t interval_ms) {
  AddressRateLimit::Slot* free_slot = nullptr;
  for (AddressRateLimit::Slot& slot : limit.slots) {
    if (slot.used && slot.ip == ip) {
      if (!expired(slot, now_ms, interval_ms)) return false;
      slot.last_ms = now_ms;
      return true;
    }
    // The scan goes on after this, as the address's own slot may lie further along.
    if (free_slot == nullptr && expired(slot, now_ms, interval_ms)) free_slot = &slot;
  }
  if (free_slot == nullptr) return false;
  *free_slot = {ip, now_ms, true};
  return true;
}

}  // namespace tenvarix::policy

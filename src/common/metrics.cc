/*
 * Keeps counters and gauges in static atomic arrays indexed by enum value, so kCounterCount and
 * kGaugeCount must grow with their enums or a new entry would index past the end. Counting adds
 * one to a word, while setting a gauge overwrites its level and raises a separate flag, which
 * tells a level of 0 from one that was never set.
 */
#include "common/metrics.h"

#include <atomic>

namespace tenvarix::common {
namespace {

// Relaxed: each counter is read on its own, no other data hangs on it.
std::atomic<uint64_t> g_counters[kCounterCount];

std::atomic<uint64_t>& counter_word(Counter counter) { return g_counters[static_cast<int>(counter)]; }

std::atomic<int64_t> g_gauges[kGaugeCount];
std::atomic<bool> g_gauge_set[kGaugeCount];

}  // namespace

void metrics_count(Counter counter) { counter_word(counter).fetch_add(1, std::memory_order_relaxed); }

uint64_t metrics_value(Counter counter) { return counter_word(counter).load(std::memory_order_relaxed); }

void metrics_set(Gauge gauge, int64_t value) {
  g_gauges[static_cast<int>(gauge)].store(value, std::memory_order_relaxed);
  g_gauge_set[static_cast<int>(gauge)].store(true, std::memory_order_relaxed);
}

bool metrics_gauge(Gauge gauge, int64_t& value) {
  // On false the caller's value is left untouched.
  if (!g_gauge_set[static_cast<int>(gauge)].load(std::memory_order_relaxed)) return false;
  value = g_gauges[static_cast<int>(gauge)].load(std::memory_order_relaxed);
  return true;
}

void metrics_reset_for_test() {
  for (auto& word : g_counters) word.store(0, std::memory_order_relaxed);
  for (auto& word : g_gauges) word.store(0, std::memory_order_relaxed);
  for (auto& flag : g_gauge_set) flag.store(false, std::memory_order_relaxed);
}

}  // namespace tenvarix::common

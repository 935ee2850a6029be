#include "common/metrics.h"

#include <atomic>

namespace tenvarix::common {
namespace {

// Relaxed: each counter is read on its own, no other data hangs on it.
std::atomic<uint64_t> g_counters[kCounterCount];

std::atomic<uint64_t>& counter_word(Counter counter) { return g_counters[static_cast<int>(counter)]; }

}  // namespace

void metrics_count(Counter counter) { counter_word(counter).fetch_add(1, std::memory_order_relaxed); }

uint64_t metrics_value(Counter counter) { return counter_word(counter).load(std::memory_order_relaxed); }

void metrics_reset_for_test() {
  for (auto& word : g_counters) word.store(0, std::memory_order_relaxed);
}

}  // namespace tenvarix::common

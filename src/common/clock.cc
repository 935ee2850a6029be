#include "common/clock.h"

#include <cerrno>
#include <ctime>

#include <atomic>

namespace tenvarix::common {
namespace {

uint32_t real_tick_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Truncation to 32 bits is the tick's definition: it wraps every 49.7 days.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

int64_t real_utc_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void real_sleep_ms(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal must not shorten the sleep: resume with what is left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

constexpr ClockHooks kRealClocks{real_tick_ms, real_utc_now_ms, real_sleep_ms};

// Points at the caller's record, which must outlive its installation; one
// pointer so that a swap is seen whole by every thread.
std::atomic<const ClockHooks*> g_hooks{&kRealClocks};

const ClockHooks& hooks() { return *g_hooks.load(std::memory_order_acquire); }

}  // namespace

void set_clock_hooks(const ClockHooks* hooks) {
  g_hooks.store(hooks != nullptr ? hooks : &kRealClocks, std::memory_order_release);
}

uint32_t tick_ms() {
  const ClockHooks& h = hooks();
  return h.tick_ms != nullptr ? h.tick_ms() : real_tick_ms();
}

int64_t utc_now_ms() {
  const ClockHooks& h = hooks();
  return h.utc_now_ms != nullptr ? h.utc_now_ms() : real_utc_now_ms();
}

int64_t utc_now_us() {
  const ClockHooks& h = hooks();
  if (h.utc_now_ms != nullptr && h.utc_now_ms != real_utc_now_ms) return h.utc_now_ms() * 1000;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void sleep_ms(uint32_t ms) {
  const ClockHooks& h = hooks();
  if (h.sleep_ms != nullptr) {
    h.sleep_ms(ms);
  } else {
    real_sleep_ms(ms);
  }
}

}  // namespace tenvarix::common

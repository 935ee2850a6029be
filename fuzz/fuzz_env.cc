/*
 * Pins the process to constant clock readings and one program path, and turns raw input bytes into
 * C strings.
 */
#include "fuzz_env.h"

#include <cstring>

#include "common/app_paths.h"
#include "common/clock.h"

namespace tenvarix::fuzz {
namespace {

uint32_t fixed_tick() { return kFixedTickMs; }
int64_t fixed_utc() { return kFixedUtcMs; }
void no_sleep(uint32_t) {}

constexpr common::ClockHooks kFixedClock{fixed_tick, fixed_utc, no_sleep};

}  // namespace

void fuzz_env_init() {
  static const bool done = [] {
    common::set_clock_hooks(&kFixedClock);
    common::app_paths_init("/dev/null/tenvarix/tenvarix");
    return true;
  }();
  (void)done;
}

size_t datagram_text(char* text, size_t max, const uint8_t* data, size_t size) {
  const size_t n = size < max ? size : max;
  // An empty input may come with a null pointer, which memcpy must not get even for zero bytes.
  if (n > 0) std::memcpy(text, data, n);
  text[n] = '\0';
  return n;
}

}  // namespace tenvarix::fuzz

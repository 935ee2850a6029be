// Heap calls counted while a benchmark's timed part runs, reported per
// operation as the counters "allocs/op" and "bytes/op".
//
// alloc_counter.cc replaces the global operator new and delete and glibc's
// malloc, calloc and realloc (forwarding to the __libc_ entry points), so a
// block taken by libstdc++, by glibc on our behalf or by our own code counts
// once, whichever door it came through.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace tenvarix::bench {

struct AllocTotals {
  uint64_t calls = 0;  // new, malloc, calloc and realloc calls
  uint64_t bytes = 0;  // bytes asked for
};

// Counting is off until a meter starts it; the benchmark library's own
// bookkeeping between runs does not enter the figures.
AllocTotals alloc_totals();
void alloc_counting(bool on);
void count_block(size_t bytes);
void* new_block(size_t size);
void* new_aligned_block(size_t size, std::align_val_t alignment);

// Counts from construction to destruction, minus the paused parts, and
// writes the two counters into the state. Inside the loop, untimed set-up
// goes between pause_timing() and resume_timing(), which stop the clock and
// the count together.
class AllocMeter {
 public:
  explicit AllocMeter(benchmark::State& state);
  ~AllocMeter();
  AllocMeter(const AllocMeter&) = delete;
  AllocMeter& operator=(const AllocMeter&) = delete;

  void pause_timing();
  void resume_timing();

 private:
  void pause();
  void resume();

  benchmark::State& state_;
  AllocTotals counted_{};
  AllocTotals started_{};
  bool running_ = false;
};

}  // namespace tenvarix::bench

/*
 * Puts a counting step in front of heap requests and passes them on to glibc's internal entry
 * points. The counting functions share two running totals and one on/off flag, all process-wide.
 * AllocMeter switches the flag on for the measured stretches, takes the totals at both ends of
 * each and adds up the differences, which its destructor reports per iteration. Because the flag
 * is shared, meters must not overlap: pausing one stops the count for the other.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace tenvarix::bench {
namespace {

// Relaxed: only the totals at the ends of a timed part matter, and the meter
// reads them on the thread that made the calls.
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_bytes{0};

}  // namespace

// Runs inside malloc itself, so it must not allocate, or it would call itself again. It counts the
// request before the outcome is known, so a failed allocation counts too.
void count_block(size_t bytes) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  g_calls.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

void* new_block(size_t size) {
  count_block(size);
  // operator new must return a non-null pointer even for size 0, so one byte is requested while
  // the count adds 0 bytes. Calling malloc here instead would count the block twice.
  void* block = __libc_malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* new_aligned_block(size_t size, std::align_val_t alignment) {
  count_block(size);
  void* block = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

AllocTotals alloc_totals() {
  return {g_calls.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed)};
}

void alloc_counting(bool on) { g_counting.store(on, std::memory_order_relaxed); }

AllocMeter::AllocMeter(benchmark::State& state) : state_(state) { resume(); }

AllocMeter::~AllocMeter() {
  // Counting stops first, so that the strings and map entries made for the counters stay out of
  // the figures. After pause_timing() this does nothing.
  pause();
  state_.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(counted_.calls), benchmark::Counter::kAvgIterations);
  state_.counters["bytes/op"] =
      benchmark::Counter(static_cast<double>(counted_.bytes), benchmark::Counter::kAvgIterations);
}

void AllocMeter::pause() {
  if (!running_) return;
  alloc_counting(false);
  const AllocTotals now = alloc_totals();
  // The totals are never reset, so only the difference belongs to this stretch: started at 100
  // calls and now at 130 adds 30.
  counted_.calls += now.calls - started_.calls;
  counted_.bytes += now.bytes - started_.bytes;
  running_ = false;
}

void AllocMeter::resume() {
  if (running_) return;
  started_ = alloc_totals();
  running_ = true;
  alloc_counting(true);
}

// The count stops before the clock and restarts after it, which keeps whatever PauseTiming and
// ResumeTiming allocate out of the figures.
void AllocMeter::pause_timing() {
  pause();
  state_.PauseTiming();
}

void AllocMeter::resume_timing() {
  state_.ResumeTiming();
  resume();
}

}  // namespace tenvarix::bench

// The replacements. glibc's own internal blocks (stdio buffers, the resolver)
// come through the public names too, so they count like ours.
extern "C" {
void* malloc(size_t size) {
  tenvarix::bench::count_block(size);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  tenvarix::bench::count_block(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  // Adds the whole new size, not the growth: going from 100 to 150 bytes adds 150.
  tenvarix::bench::count_block(size);
  return __libc_realloc(block, size);
}

void free(void* block) { __libc_free(block); }
}

void* operator new(size_t size) { return tenvarix::bench::new_block(size); }
void* operator new[](size_t size) { return tenvarix::bench::new_block(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  tenvarix::bench::count_block(size);
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  tenvarix::bench::count_block(size);
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return tenvarix::bench::new_aligned_block(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return tenvarix::bench::new_aligned_block(size, alignment);
}
// Every form of delete can end in __libc_free, since it releases blocks from both __libc_malloc
// and __libc_memalign; size and alignment are not needed. Frees are not counted.
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, size_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { __libc_free(block); }

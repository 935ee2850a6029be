/*
 * Counts call figures per channel in two places at once: a total since start and a ring of
 * five-minute slots keyed by wall-clock time. Every add goes through one template that checks its
 * arguments and applies the same change to both. Readers sum the atomics into a plain
 * QualityFigures, and the ratio functions work on that copy. Slots are emptied when something is
 * added, not when time passes, so a reader must judge by a slot's number whether its figures still
 * count.
 */
#include "simcare/channel_quality.h"

#include <atomic>

#include "channels/channel_table.h"

namespace tenvarix::simcare {
namespace {

struct Figures {
  std::atomic<uint64_t> attempts{0};
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> answered_ms{0};
  std::atomic<uint64_t> pdd_ms{0};
  std::atomic<uint64_t> pdd_calls{0};
};

struct Slot {
  // -1 marks a slot that was never filled; 0 would not do, as it is a valid number.
  std::atomic<int64_t> number{-1};  // now_ms / kSlotMs of the figures it holds
  Figures figures;
};

struct ChannelQuality {
  Figures since_start;
  Slot hour[kHourSlots];
};

ChannelQuality g_quality[channels::kMaxChannels];

bool valid(int index) { return index >= 0 && index < channels::kMaxChannels; }

void clear(Figures& f) {
  f.attempts.store(0, std::memory_order_relaxed);
  f.answered.store(0, std::memory_order_relaxed);
  f.answered_ms.store(0, std::memory_order_relaxed);
  f.pdd_ms.store(0, std::memory_order_relaxed);
  f.pdd_calls.store(0, std::memory_order_relaxed);
}

// The slot of `now_ms`, emptied when it last held an older five minutes.
Figures& current_slot(ChannelQuality& q, int64_t now_ms) {
  // With now_ms 3900000 the number is 13 and the slot 13 % 12 = 1, which may still hold number 1
  // from an hour before; that mismatch is what empties it.
  const int64_t number = now_ms / kSlotMs;
  Slot& slot = q.hour[number % kHourSlots];
  if (slot.number.load(std::memory_order_relaxed) != number) {
    clear(slot.figures);
    slot.number.store(number, std::memory_order_relaxed);
  }
  return slot.figures;
}

template <typename Add>
void add(int index, int64_t now_ms, Add&& add_to) {
  // A negative time could give a negative remainder and so an index before the ring.
  if (!valid(index) || now_ms < 0) return;
  ChannelQuality& q = g_quality[index];
  add_to(q.since_start);
  add_to(current_slot(q, now_ms));
}

void sum_into(QualityFigures& out, const Figures& f) {
  out.attempts += f.attempts.load(std::memory_order_relaxed);
  out.answered += f.answered.load(std::memory_order_relaxed);
  out.answered_ms += f.answered_ms.load(std::memory_order_relaxed);
  out.pdd_ms += f.pdd_ms.load(std::memory_order_relaxed);
  out.pdd_calls += f.pdd_calls.load(std::memory_order_relaxed);
}

}  // namespace

void quality_add_attempt(int index, int64_t now_ms) {
  add(index, now_ms, [](Figures& f) { f.attempts.fetch_add(1, std::memory_order_relaxed); });
}

void quality_add_answer(int index, int64_t now_ms) {
  add(index, now_ms, [](Figures& f) { f.answered.fetch_add(1, std::memory_order_relaxed); });
}

// The whole duration lands in the slot of now_ms, even when the answer was counted in an earlier
// slot.
void quality_add_answered_time(int index, int64_t now_ms, uint32_t answered_ms) {
  add(index, now_ms, [answered_ms](Figures& f) { f.answered_ms.fetch_add(answered_ms, std::memory_order_relaxed); });
}

void quality_add_pdd(int index, int64_t now_ms, uint32_t pdd_ms) {
  add(index, now_ms, [pdd_ms](Figures& f) {
    f.pdd_ms.fetch_add(pdd_ms, std::memory_order_relaxed);
    f.pdd_calls.fetch_add(1, std::memory_order_relaxed);
  });
}

QualityFigures quality_since_start(int index) {
  QualityFigures out;
  if (valid(index)) sum_into(out, g_quality[index].since_start);
  return out;
}

QualityFigures quality_last_hour(int index, int64_t now_ms) {
  QualityFigures out;
  if (!valid(index)) return out;
  const int64_t newest = now_ms / kSlotMs;
  for (const Slot& slot : g_quality[index].hour) {
    const int64_t number = slot.number.load(std::memory_order_relaxed);
    // With newest 100, numbers 89 to 100 count. Older ones linger until an add reuses their slot,
    // and numbers above newest can remain after the clock is set back; both are left out.
    if (number >= 0 && number <= newest && newest - number < kHourSlots) sum_into(out, slot.figures);
  }
  return out;
}

double quality_asr_percent(const QualityFigures& f) {
  return f.attempts == 0 ? 0.0 : 100.0 * static_cast<double>(f.answered) / static_cast<double>(f.attempts);
}

double quality_acd_seconds(const QualityFigures& f) {
  return f.answered == 0 ? 0.0 : static_cast<double>(f.answered_ms) / 1000.0 / static_cast<double>(f.answered);
}

// Divides by the calls that rang, not by the attempts, so calls without ringing do not pull the
// figure down.
double quality_pdd_ms(const QualityFigures& f) {
  return f.pdd_calls == 0 ? 0.0 : static_cast<double>(f.pdd_ms) / static_cast<double>(f.pdd_calls);
}

void quality_reset_for_test() {
  for (ChannelQuality& q : g_quality) {
    clear(q.since_start);
    for (Slot& slot : q.hour) {
      clear(slot.figures);
      slot.number.store(-1);
    }
  }
}

}  // namespace tenvarix::simcare

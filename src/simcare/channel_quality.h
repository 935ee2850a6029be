// How each channel's calls went, since start and over the last hour:
// attempts, answered calls, answered time and post-dial delay (INVITE to the
// first 180/183). ASR, ACD and PDD are derived from these by the readers.
//
// Written by the SIP server thread; atomics for the console's and /metrics'
// readers, which may see the figures of one call half added.
#pragma once

#include <cstdint>

namespace tenvarix::simcare {

struct QualityFigures {
  uint64_t attempts = 0;
  uint64_t answered = 0;
  uint64_t answered_ms = 0;  // sum over the answered calls
  uint64_t pdd_ms = 0;       // sum over the calls that rang
  uint64_t pdd_calls = 0;
};

// The last hour is kept in twelve five-minute slots of the wall clock, so it
// spans between 55 and 60 minutes.
constexpr int kHourSlots = 12;
constexpr int64_t kSlotMs = 300000;

// `now_ms` is the wall clock (ms since 1970) that picks the slot.
void quality_add_attempt(int index, int64_t now_ms);
void quality_add_answer(int index, int64_t now_ms);
void quality_add_answered_time(int index, int64_t now_ms, uint32_t answered_ms);
void quality_add_pdd(int index, int64_t now_ms, uint32_t pdd_ms);

QualityFigures quality_since_start(int index);
QualityFigures quality_last_hour(int index, int64_t now_ms);

// ASR in percent, ACD in seconds and PDD in milliseconds; 0 without calls.
double quality_asr_percent(const QualityFigures& f);
double quality_acd_seconds(const QualityFigures& f);
double quality_pdd_ms(const QualityFigures& f);

void quality_reset_for_test();

}  // namespace tenvarix::simcare

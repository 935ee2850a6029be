// The device poller thread body: asks every channel whose state has not been
// refreshed for a while, and marks a channel busy when its device is silent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/worker_thread.h"

namespace tenvarix::devices {

constexpr uint32_t kServerWaitStepMs = 127;  // while the SIP server starts
constexpr int kQuestionsPerCycle = 5;
constexpr uint32_t kFirstPassPauseMs = 10;  // after each question of the first pass
constexpr uint32_t kSteadyPauseMs = 512;    // after each question later
constexpr uint32_t kPollStepMs = 1024;      // before each steady step, after the first pass
constexpr uint32_t kPollAgainMs = 10000;    // next_poll after a poll cycle
constexpr int32_t kMissedPollsMax = 99999;
constexpr size_t kQuestionSize = 64;
constexpr size_t kMissedStateSize = 16;  // "-%d-" with at most 99999

// The question for channel index under [Info] vPeerVer (poll_protocol) into
// out (kQuestionSize bytes); returns out.
char* format_poll_question(char* out, int32_t poll_protocol, int index);

// A poll cycle (or a silent device) left channel i unanswered: not idle,
// "-%d-" with its misses in a row (at most 99999). No status summary.
void count_channel_miss(int i);

// Polls the channels' devices until a stop; returns at once without polling
// when there are no channels or the SIP server failed to start.
void device_poller_run(common::WorkerThread& self);

}  // namespace tenvarix::devices

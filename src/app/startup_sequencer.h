// The start-up sequencer: on every 100 ms tick of the main window it moves one
// stage, starting one service per stage from stage 4 to 9, so that the
// services come up strictly one after another without the user-interface
// thread waiting for any service's own set-up.
#pragma once

#include <cstdint>

#include "common/worker_thread.h"

namespace tenvarix::app {

constexpr uint32_t kTickPeriodMs = 100;
constexpr int32_t kWindowReadyStage = 2;   // waits here until window_ready
constexpr int32_t kFirstServiceStage = 4;  // sip_thread
constexpr int kServiceCount = 6;
constexpr int32_t kFinalStage = 12;  // the sequence is complete

// One service of the sequence; a null body (service not built in) lets its
// stage pass with nothing started.
struct ServiceStart {
  common::WorkerThread* worker;
  common::ServiceBody body;
};

// Only the user-interface thread ticks; the busy flag guards against a tick
// that runs while an earlier one is still starting a thread.
struct StartupSequencer {
  int32_t stage = 0;
  uint8_t busy = 0;
};

// One tick: acts on the stage (a start whose thread cannot be created is not
// retried; the stage advances all the same). The clock in the status bar is
// the caller's, on every tick.
void sequencer_tick(StartupSequencer& sequencer, const ServiceStart (&services)[kServiceCount], bool window_ready);

inline bool sequence_complete(const StartupSequencer& sequencer) { return sequencer.stage >= kFinalStage; }

}  // namespace tenvarix::app

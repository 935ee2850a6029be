/*
 * Moves the start-up sequence on by at most one stage per tick, holding at stage 2 until the
 * window is ready.
 */
#include "app/startup_sequencer.h"

namespace tenvarix::app {
namespace {

void act_on_stage(StartupSequencer& sequencer, const ServiceStart (&services)[kServiceCount], bool window_ready) {
  const int32_t stage = sequencer.stage;
  if (stage >= kFinalStage) return;
  if (stage == kWindowReadyStage && !window_ready) return;
  const int32_t service = stage - kFirstServiceStage;
  // Stage 4 gives index 0 and stage 9 gives index 5; stages 0 to 3, 10 and 11 fall outside the
  // table and only advance.
  if (service >= 0 && service < kServiceCount && services[service].body != nullptr) {
    // Not retried when no thread could be created: that service does not run.
    (void)common::worker_start(*services[service].worker, services[service].body);
  }
  sequencer.stage = stage + 1;
}

}  // namespace

void sequencer_tick(StartupSequencer& sequencer, const ServiceStart (&services)[kServiceCount], bool window_ready) {
  if (sequencer.busy != 0) return;
  sequencer.busy = 1;
  act_on_stage(sequencer, services, window_ready);
  sequencer.busy = 0;
}

}  // namespace tenvarix::app

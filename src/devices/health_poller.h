// The device poller of [Poller] Mode 1: the device hosts watched side by
// side. Every host is asked at least every DeviceSeconds (one question, for
// a channel that is due or else its first), the questions of the whole farm
// spread at QuestionsPerSecond; a host that leaves Misses questions in a row
// without any sign of life within AnswerMs has all its channels taken out
// at once, and its first sign of life afterwards has them all asked.
// Channel states still come only from the devices' reports.
#pragma once

#include <cstdint>

#include "common/worker_thread.h"
#include "devices/poller_settings.h"

namespace tenvarix::devices {

// Polls until a stop. The SIP server is running and the channels are set.
void health_poller_run(common::WorkerThread& self, const PollerSettings& settings, int32_t poll_protocol);

}  // namespace tenvarix::devices

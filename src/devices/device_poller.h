// The device poller thread body.
#pragma once

#include "common/worker_thread.h"

namespace tenvarix::devices {

int device_poller_run(common::WorkerThread& self);

}  // namespace tenvarix::devices

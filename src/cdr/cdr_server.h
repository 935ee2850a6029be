// The CDR server thread body.
#pragma once

#include "common/worker_thread.h"

namespace tenvarix::cdr {

// Serves [CDR] IP/Port until a stop; without an own address or a socket it
// logs why and returns.
void cdr_server_run(common::WorkerThread& self);

}  // namespace tenvarix::cdr

// The SNTP server thread body.
#pragma once

#include "common/worker_thread.h"

namespace tenvarix::sntp {

// Serves [SNTP] IP/Port until a stop when [SNTP] Active is 1; otherwise, or
// without a socket, returns at once.
void sntp_server_run(common::WorkerThread& self);

}  // namespace tenvarix::sntp

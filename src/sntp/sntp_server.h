// The SNTP server thread body.
#pragma once

#include "common/worker_thread.h"

namespace tenvarix::sntp {

int sntp_server_run(common::WorkerThread& self);

}  // namespace tenvarix::sntp

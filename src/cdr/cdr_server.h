// The CDR server thread body.
#pragma once

#include "common/worker_thread.h"

namespace tenvarix::cdr {

int cdr_server_run(common::WorkerThread& self);

}  // namespace tenvarix::cdr

// The SIP server thread body and its dispatch of received datagrams.
#pragma once

#include "common/worker_thread.h"

namespace tenvarix::routing {

// Serves the SIP port until a stop; a start-up failure is told by
// server_state (kServerFailed) and the log.
void sip_server_run(common::WorkerThread& self);

}  // namespace tenvarix::routing

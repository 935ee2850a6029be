// The SIP server thread body and its dispatch of received datagrams.
#pragma once

#include "common/worker_thread.h"

namespace tenvarix::routing {

// Returns 1 after a normal stop, 0 after a start-up failure.
int sip_server_run(common::WorkerThread& self);

}  // namespace tenvarix::routing

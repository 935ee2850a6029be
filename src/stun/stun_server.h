// The STUN server thread body (RFC 3489, two ports).
#pragma once

#include "common/worker_thread.h"

namespace tenvarix::stun {

int stun_server_run(common::WorkerThread& self);

}  // namespace tenvarix::stun

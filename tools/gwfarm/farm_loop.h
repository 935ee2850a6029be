// The farm's sockets and its single poll loop.
#pragma once

#include "farm.h"

namespace gwfarm {

// Binds every channel's SIP socket, every device's report socket and the
// control socket; false (sockets closed again) when one cannot be bound.
[[nodiscard]] bool farm_open(Farm& farm);
// Reports every channel idle, then serves until --max-seconds, --max-calls,
// "quit" or SIGINT/SIGTERM. Returns the process exit code.
int farm_run(Farm& farm);
void farm_close(Farm& farm);

}  // namespace gwfarm

// The console's HTTP server: the connection gate's thread and
// kRequestThreads request threads (connection_gate.h). Start and stop are
// called from one thread (the program's user-interface thread, or a test).
#pragma once

#include <cstdint>

#include "console/console_state.h"

namespace tenvarix::console {

// Binds config.ip and config.port (0: any free port, for tests) and serves.
// False when the address cannot be bound or a server runs already.
[[nodiscard]] bool console_server_start(const ConsoleConfig& config);
// The port bound; 0 when no server runs.
uint16_t console_server_port();
// Every event stream sends "stopped" and ends, then the server stops. When
// it returns, no console thread runs, touches the placement or calls a
// command any more. Nothing when no server runs.
void console_server_stop();

}  // namespace tenvarix::console

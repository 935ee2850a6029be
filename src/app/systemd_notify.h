// Start-up and shutdown reports to the service manager (Type=notify). Each is
// nothing when NOTIFY_SOCKET is unset or the program is built without
// libsystemd.
#pragma once

namespace tenvarix::app {

// "READY=1": the start-up sequence is complete.
void notify_ready();
// "STOPPING=1": the shutdown has begun.
void notify_stopping();

}  // namespace tenvarix::app

// The console as the program's main window: started during the window's
// creation (before the first sequencer tick) and stopped first in the
// shutdown. The signatures are those of app's MainWindowHooks.
#pragma once

#include "common/config_store.h"

namespace tenvarix::console {

// Reads [Console]; when active, serves the console and logs "Start Console
// (port %d)", or "Console: bind (port %d) fail !!!" and returns false. The
// strings and the placement must outlive console_stop.
bool console_start(const char* title, const char* version, common::WindowPlacement* placement, void (*exit_command)(),
                   int (*test_entry)(), void (*reload_command)() = nullptr);
void console_stop();

}  // namespace tenvarix::console

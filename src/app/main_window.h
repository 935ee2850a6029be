// The main window's life without its presentation: creation (settings bound,
// views built, console started, 100 ms timer, window_ready), the tick, the
// commands, and the destruction (the shutdown in its order).
//
// The web console plays the window. It must not include app/, so it receives
// everything it may call as plain values and function pointers when it is
// started, and it is stopped first thing in the shutdown.
#pragma once

#include "common/config_store.h"

namespace tenvarix::app {

// Command 106 (Exit) from any thread: the main window is destroyed on the
// user-interface thread, as SIGTERM and SIGINT do.
void main_window_exit();
// The test key (letter c): appends the test entry to the hourly CDR file.
// Returns 1, or 0 when the CDR subsystem is not built in.
int main_window_test_entry();

// Started during the window's creation, before the first sequencer tick, on
// the user-interface thread; `placement` is the window placement record,
// which the console may update until its stop returns and which is saved
// after it. The strings live as long as the process. A start that fails
// leaves the program running without a console.
struct MainWindowHooks {
  bool (*start)(const char* title, const char* version, common::WindowPlacement* placement, void (*exit_command)(),
                int (*test_entry)(), void (*reload_command)()) = nullptr;
  // Stops the console and returns when none of its threads touches the
  // placement or calls a command any more.
  void (*stop)() = nullptr;
};

// Creates the window, runs its event loop until Exit, SIGTERM or SIGINT, and
// shuts down. Returns the exit code: 0, also when the window could not be
// created. app_paths must be set up first.
int main_window_run(const MainWindowHooks& hooks);

// Set at the end of the window's creation.
bool window_ready();

}  // namespace tenvarix::app

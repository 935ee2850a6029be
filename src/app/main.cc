// The tenvarix entry point: command line, directory layout, single-instance
// lock, then the main window until Exit, SIGTERM or SIGINT.
#include <unistd.h>

#include <cstdio>

#include "app/command_line.h"
#include "app/instance_lock.h"
#include "app/main_window.h"
#include "common/app_paths.h"
#include "common/config_store.h"

#include "console/console_hooks.h"

namespace {

using namespace tenvarix;

app::MainWindowHooks console_hooks() {
  app::MainWindowHooks hooks;
  hooks.start = console::console_start;
  hooks.stop = console::console_stop;
  return hooks;
}

}  // namespace

int main(int argc, char** argv) {
  switch (app::parse_command_line(argc, argv)) {
    case app::CommandLine::kRun:
      break;
    case app::CommandLine::kHelp:
      fputs(app::usage_text(), stdout);
      return 0;
    case app::CommandLine::kVersion:
      printf("%s\n", app::version_line());
      return 0;
    case app::CommandLine::kUsageError:
      fputs(app::usage_text(), stderr);
      return app::kUsageExitCode;
  }
  common::app_paths_init_from_self();
  // Kept for the life of the process: the kernel releases it at the end.
  const app::InstanceLock lock = app::instance_lock_acquire(common::app_paths().exe_path);
  switch (lock.status) {
    case app::InstanceLockStatus::kAcquired:
      break;
    case app::InstanceLockStatus::kAlreadyRunning:
      return app::kAlreadyRunningExitCode;
    case app::InstanceLockStatus::kCreateFailed:
      fputs("System Error: Create Mutex fail !!!\n", stderr);
      return 0;
  }
  // This instance alone writes its INI back, so any temporary file of a
  // write-back beside it is one that a killed run left.
  common::config_remove_stale_temps(common::app_paths().ini_path);
  const int code = app::main_window_run(console_hooks());
  // A service whose stop gave up waiting may still be running. Ending without
  // the static destructors keeps it from meeting a destroyed socket, view or
  // appender; its thread simply ends with the process.
  fflush(nullptr);
  _exit(code);
}

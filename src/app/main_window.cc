#include "app/main_window.h"

#include <atomic>

#include "app/call_features.h"
#include "app/event_loop.h"
#include "app/services.h"
#include "app/startup_sequencer.h"
#include "app/systemd_notify.h"
#include "app/window_title.h"
#include "common/app_paths.h"
#include "common/event_log.h"
#include "common/time_text.h"
#include "common/views.h"
#include "reload/site_reload.h"

#include "cdr/cdr_files.h"

namespace tenvarix::app {
namespace {

constexpr common::ViewId kViews[common::kViewCount] = {common::ViewId::kLog, common::ViewId::kStatus,
                                                       common::ViewId::kSet, common::ViewId::kEvent};
constexpr int kClockPart = 0;
// The window is created with this outer rectangle and then placed from
// [Window]; an unusable stored placement leaves it so and is replaced by it.
// Without a platform default position, the position is the stored default.
constexpr common::WindowPlacement kCreatedPlacement{100, 100, 680, 480};

// The wake-up of the running loop, for commands from other threads; -1 when
// no window exists.
std::atomic<int> g_exit_fd{-1};
std::atomic<bool> g_window_ready{false};

struct MainWindow {
  EventLoop loop;
  MainWindowHooks hooks;
  common::WindowPlacement placement = kCreatedPlacement;
  StartupSequencer sequencer;
  bool console_started = false;
  bool ready_reported = false;
};
MainWindow g_window;

void exit_command() { main_window_exit(); }
void reload_command() { (void)reload::reload_site(); }
int test_entry_command() { return main_window_test_entry(); }

// The creation steps: settings, views, console, timer, window_ready. Signals
// are routed to the loop first, before the console starts any thread.
bool main_window_create(MainWindow& window) {
  if (!event_loop_open(window.loop)) return false;
  g_exit_fd.store(window.loop.wake_fd);
  common::read_log_settings(&window.placement);
  for (common::ViewId view : kViews) common::view_build(view);
  window.console_started =
      window.hooks.start != nullptr && window.hooks.start(window_title(), kVersionText, &window.placement, exit_command,
                                                          test_entry_command, reload_command);
  if (!event_loop_start_timer(window.loop, kTickPeriodMs)) return false;
  g_window_ready.store(true);
  return true;
}

void main_window_tick(MainWindow& window) {
  sequencer_tick(window.sequencer, service_starts(), window_ready());
  if (!window.ready_reported && sequence_complete(window.sequencer)) {
    notify_ready();
    window.ready_reported = true;
  }
  char clock[common::kTimeTextSize];
  common::status_bar_text(kClockPart, common::format_clock_time(clock));
}

// A console that did not start is not stopped either.
void stop_console(MainWindow& window) {
  if (window.console_started && window.hooks.stop != nullptr) window.hooks.stop();
  window.console_started = false;
}

// The shutdown, in its order. Each stop waits about half a second at most,
// so this takes at most about three seconds even when no service listens.
void main_window_destroy(MainWindow& window) {
  notify_stopping();
  for (common::ViewId view : kViews) common::view_save_widths(view, common::app_paths().ini_path);
  stop_console(window);
  // The file appenders open, write and close their file within each append,
  // so none holds a file open that would need closing here.
  services_stop_all(service_starts());
  common::save_window_placement(window.placement);
}

}  // namespace

void main_window_exit() { event_loop_post_exit(g_exit_fd.load()); }

int main_window_test_entry() { return cdr::cdr_write_test_entry(); }

bool window_ready() { return g_window_ready.load(); }

int main_window_run(const MainWindowHooks& hooks) {
  register_call_features();
  MainWindow& window = g_window;
  window.hooks = hooks;
  if (!main_window_create(window)) {
    // No service runs yet; only a console that started needs stopping.
    stop_console(window);
    g_exit_fd.store(-1);
    event_loop_close(window.loop);
    return 0;
  }
  for (;;) {
    const LoopEvent event = event_loop_wait(window.loop);
    if (event == LoopEvent::kReload) {
      reload_command();
      continue;
    }
    if (event != LoopEvent::kTick) break;  // Exit, a signal, or a loop that cannot wait any more
    main_window_tick(window);
  }
  main_window_destroy(window);
  g_window_ready.store(false);
  g_exit_fd.store(-1);
  event_loop_close(window.loop);
  return 0;
}

}  // namespace tenvarix::app

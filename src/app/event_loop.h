// The user-interface thread's event loop, standing in for the window's
// message loop: a 100 ms timer (the window timer 1001), SIGTERM and SIGINT
// (the close request), SIGHUP (read the site again), and a wake-up any
// thread may post (Exit, command 106).
#pragma once

#include <cstdint>

namespace tenvarix::app {

struct EventLoop {
  int timer_fd = -1;
  int signal_fd = -1;
  int wake_fd = -1;
};

enum class LoopEvent { kTick, kExit, kReload, kFailed };

// Blocks SIGTERM, SIGINT and SIGHUP for this thread and every thread started
// later (they arrive through the loop instead). Call before any
// other thread starts. False when any part could not be set up; what was
// opened is closed again.
[[nodiscard]] bool event_loop_open(EventLoop& loop);
// Starts the periodic timer. False when it could not be started.
[[nodiscard]] bool event_loop_start_timer(EventLoop& loop, uint32_t period_ms);
void event_loop_close(EventLoop& loop);

// Waits for the next event. Several timer expirations while busy count as
// one tick, as coalesced window timer messages do.
LoopEvent event_loop_wait(EventLoop& loop);

// Any thread, also a signal handler: makes the next wait of the loop whose
// wake_fd this is return kExit. Nothing when wake_fd < 0.
void event_loop_post_exit(int wake_fd);

}  // namespace tenvarix::app

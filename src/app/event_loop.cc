/*
 * Merges termination and reload signals, wake-up posts and a periodic timer into one event per
 * wait, by polling three descriptors. Opening creates the signal and wake descriptors, and the
 * timer is started separately; poll skips a negative descriptor, so the loop can wait without a
 * timer. A post only needs the wake descriptor's number, and its count stays in the kernel until a
 * wait reads it.
 */
#include "app/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace tenvarix::app {
namespace {

constexpr int kMsPerSecond = 1000;
constexpr long kNsPerMs = 1000000;

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int open_signal_fd() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // Unless blocked, these signals would take their normal disposition instead of queuing for the
  // descriptor. Threads inherit the mask, so open the loop before starting any that should share
  // it.
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

int open_timer_fd(uint32_t period_ms) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return -1;
  itimerspec period{};
  period.it_interval.tv_sec = static_cast<time_t>(period_ms / kMsPerSecond);
  period.it_interval.tv_nsec = static_cast<long>(period_ms % kMsPerSecond) * kNsPerMs;
  // The first tick comes one full period after the start; 1500 ms becomes 1 s and 500000000 ns. A
  // period of 0 leaves the timer disarmed.
  period.it_value = period.it_interval;
  if (timerfd_settime(fd, 0, &period, nullptr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Empties a non-blocking descriptor of everything it holds.
void drain(int fd, size_t record_size) {
  alignas(8) unsigned char buffer[sizeof(signalfd_siginfo)];
  while (read(fd, buffer, record_size) > 0) {
  }
}

}  // namespace

bool event_loop_open(EventLoop& loop) {
  loop.signal_fd = open_signal_fd();
  loop.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop.signal_fd >= 0 && loop.wake_fd >= 0) return true;
  // Either descriptor may have opened, so close whichever did.
  event_loop_close(loop);
  return false;
}

bool event_loop_start_timer(EventLoop& loop, uint32_t period_ms) {
  close_fd(loop.timer_fd);
  loop.timer_fd = open_timer_fd(period_ms);
  return loop.timer_fd >= 0;
}

void event_loop_close(EventLoop& loop) {
  close_fd(loop.timer_fd);
  close_fd(loop.signal_fd);
  close_fd(loop.wake_fd);
}

LoopEvent event_loop_wait(EventLoop& loop) {
  pollfd fds[3] = {{loop.signal_fd, POLLIN, 0}, {loop.wake_fd, POLLIN, 0}, {loop.timer_fd, POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return LoopEvent::kFailed;
    // Exit before tick: a close request is never delayed behind the timer.
    if ((fds[0].revents & POLLIN) != 0) {
      // A close request wins over a reload that arrived with it.
      bool reload = false;
      signalfd_siginfo info{};
      while (read(loop.signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGHUP) {
          // Signals still queued behind this one are discarded, including a SIGHUP.
          drain(loop.signal_fd, sizeof(signalfd_siginfo));
          return LoopEvent::kExit;
        }
        reload = true;
      }
      if (reload) return LoopEvent::kReload;
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      drain(loop.wake_fd, sizeof(uint64_t));
      return LoopEvent::kExit;
    }
    if ((fds[2].revents & POLLIN) != 0) {
      // One read takes every expiration so far and rearms the descriptor;
      // a second would only meet EAGAIN, ten times a second while idle.
      uint64_t expirations = 0;
      (void)!read(loop.timer_fd, &expirations, sizeof expirations);
      return LoopEvent::kTick;
    }
    if ((fds[0].revents | fds[1].revents | fds[2].revents) & (POLLERR | POLLNVAL)) return LoopEvent::kFailed;
  }
}

void event_loop_post_exit(int wake_fd) {
  if (wake_fd < 0) return;
  const uint64_t one = 1;
  ssize_t written;
  do {
    // The eventfd adds up its writes, so several posts before a wait yield a single exit.
    written = write(wake_fd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

}  // namespace tenvarix::app

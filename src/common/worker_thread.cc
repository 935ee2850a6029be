#include "common/worker_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/loop_wake.h"

namespace tenvarix::common {
namespace {

constexpr uint32_t kStartPollMs = 16;   // worker_start looks at the started flag this often
constexpr uint32_t kEntryDelayMs = 16;  // the new thread's pause before its body
constexpr uint32_t kStopStepMs = 10;
constexpr int kStopSteps = 51;  // about half a second in all

// Closes the wake handle `fd` unless the record already holds another one
// (a later start replaced it and closed this one).
void release_wake(WorkerThread& worker, int fd) {
  if (fd < 0) return;
  int expected = fd;
  if (worker.wake_fd.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) ::close(fd);
}

void signal_wake(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  // Non-blocking and far from the counter's limit: the write cannot fail in
  // a way that matters; a second stop's signal adds to the first.
  (void)!::write(fd, &one, sizeof one);
}

void* thread_entry(void* arg) {
  WorkerThread& self = *static_cast<WorkerThread*>(arg);
  const int wake = self.wake_fd.load(std::memory_order_acquire);
  // The service's name on its thread, so that per-thread figures (top -H,
  // /proc/<pid>/task/*/comm) say which service used the time. The kernel
  // keeps 15 characters; every name here is shorter.
  if (self.name != nullptr && self.name[0] != '\0') (void)pthread_setname_np(pthread_self(), self.name);
  self.started.store(0, std::memory_order_release);
  sleep_ms(kEntryDelayMs);
  self.body(self);
  // Also after a stop that gave up waiting (state 0): the record shows that
  // the body has returned at last.
  const int32_t before = self.run_state.exchange(kExited, std::memory_order_acq_rel);
  // While the stop is still requested worker_stop may be about to signal the
  // handle; it closes it itself when it sees the thread gone.
  if (before != kStopRequested) release_wake(self, wake);
  return nullptr;
}

}  // namespace

bool worker_start(WorkerThread& worker, ServiceBody body) {
  worker.body = body;
  worker.stop_notify.store(nullptr);
  worker.stop_wake.store(nullptr);
  // Without an eventfd the body falls back to its timed turns.
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int previous = worker.wake_fd.exchange(wake, std::memory_order_acq_rel);
  if (previous >= 0) ::close(previous);
  worker.run_state.store(kRunning, std::memory_order_release);
  worker.started.store(1, std::memory_order_release);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    release_wake(worker, wake);
    return false;
  }
  // Threads are never joined: a body blocked past its stop ends with the process.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int rc = pthread_create(&worker.thread_id, &attr, thread_entry, &worker);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    release_wake(worker, wake);
    return false;
  }
  while (worker.started.load(std::memory_order_acquire) != 0) sleep_ms(kStartPollMs);
  return true;
}

void worker_stop(WorkerThread& worker) {
  int32_t expected = kRunning;
  // Sequentially consistent, paired with the body's store of stop_notify or
  // stop_wake before it first looks at run_state: either the body sees the
  // stop or this sees what wakes it.
  if (!worker.run_state.compare_exchange_strong(expected, kStopRequested)) return;
  const int wake = worker.wake_fd.load(std::memory_order_acquire);
  signal_wake(wake);
  const StopNotify notify = worker.stop_notify.load();
  if (notify != nullptr) notify();
  const LoopWake* loop = worker.stop_wake.load();
  if (loop != nullptr) loop_wake_send(*loop);
  int steps = 0;
  do {
    sleep_ms(kStopStepMs);
    ++steps;
  } while (steps < kStopSteps && worker.run_state.load(std::memory_order_acquire) == kStopRequested);
  const int32_t last = worker.run_state.exchange(kStopped, std::memory_order_acq_rel);
  // A body still running after the give-up closes the handle when it ends.
  if (last == kExited) release_wake(worker, wake);
}

}  // namespace tenvarix::common

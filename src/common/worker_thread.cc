#include "common/worker_thread.h"

#include "common/clock.h"

namespace tenvarix::common {
namespace {

constexpr uint32_t kStartPollMs = 16;   // worker_start looks at the started flag this often
constexpr uint32_t kEntryDelayMs = 16;  // the new thread's pause before its body
constexpr uint32_t kStopStepMs = 10;
constexpr int kStopSteps = 51;          // about half a second in all

void* thread_entry(void* arg) {
  WorkerThread& self = *static_cast<WorkerThread*>(arg);
  self.started.store(0, std::memory_order_release);
  sleep_ms(kEntryDelayMs);
  self.body(self);
  // Also after a stop that gave up waiting (state 0): the record shows that
  // the body has returned at last.
  self.run_state.store(kExited, std::memory_order_release);
  return nullptr;
}

}  // namespace

bool worker_start(WorkerThread& worker, ServiceBody body) {
  worker.body = body;
  worker.run_state.store(kRunning, std::memory_order_release);
  worker.started.store(1, std::memory_order_release);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // Threads are never joined: a body blocked past its stop ends with the process.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int rc = pthread_create(&worker.thread_id, &attr, thread_entry, &worker);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  while (worker.started.load(std::memory_order_acquire) != 0) sleep_ms(kStartPollMs);
  return true;
}

void worker_stop(WorkerThread& worker) {
  int32_t expected = kRunning;
  if (!worker.run_state.compare_exchange_strong(expected, kStopRequested, std::memory_order_acq_rel)) {
    return;
  }
  int steps = 0;
  do {
    sleep_ms(kStopStepMs);
    ++steps;
  } while (steps < kStopSteps && worker.run_state.load(std::memory_order_acquire) == kStopRequested);
  worker.run_state.store(kStopped, std::memory_order_release);
}

}  // namespace tenvarix::common

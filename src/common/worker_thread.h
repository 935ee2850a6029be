// The thread record every service runs in, and its start/stop protocol.
//
// run_state: 0 stopped, 1 running, 2 stop requested, 3 exited. A service body
// loops while run_state == 1 and returns; the thread entry then sets 3. A
// body that cannot start logs why and returns: it has no result to hand on.
//
// A stop check needs no clock: worker_start gives the record a wake handle
// (an eventfd) that worker_stop signals once run_state is 2, so a body can
// sleep in poll until a datagram or the stop arrives instead of turning on
// a time-out. A record without one (a body run by hand, or an eventfd that
// could not be made) falls back to kWorkerTurnMs turns. A body that sleeps
// elsewhere names what wakes it: stop_notify, or stop_wake for a blocking
// receive.
#pragma once

#include <pthread.h>
#include <atomic>
#include <cstdint>

namespace tenvarix::common {

enum RunState : int32_t { kStopped = 0, kRunning = 1, kStopRequested = 2, kExited = 3 };

struct WorkerThread;
struct LoopWake;
using ServiceBody = void (*)(WorkerThread& self);
using StopNotify = void (*)();

// How often a body without a wake handle looks at its run state.
constexpr int kWorkerTurnMs = 200;

struct WorkerThread {
  const char* name = "";
  std::atomic<int32_t> run_state{kStopped};
  pthread_t thread_id{};
  // Start block handed to the new thread.
  std::atomic<uint8_t> started{0};
  ServiceBody body = nullptr;
  // Readable once a stop is requested; -1 when there is none. Made by
  // worker_start, closed by whoever sees the body's thread gone last (the
  // thread itself or worker_stop), else at the next start.
  std::atomic<int> wake_fd{-1};
  // Set by a body that sleeps on something other than a descriptor (a
  // condition variable): worker_stop calls it after signalling wake_fd.
  std::atomic<StopNotify> stop_notify{nullptr};
  // Set by a body that sleeps in a blocking receive: worker_stop sends its
  // wake datagram after signalling wake_fd.
  std::atomic<const LoopWake*> stop_wake{nullptr};
};

// Sets run_state 1, creates a detached thread running `body`, waits (16 ms
// steps) until it has begun. Returns false when no thread could be created
// (run_state stays 1, as the stop protocol expects).
bool worker_start(WorkerThread& worker, ServiceBody body);
// When running: run_state 2, then sleeps 10 ms up to 51 times while it stays
// 2, then run_state 0 whether or not the body noticed.
void worker_stop(WorkerThread& worker);

inline bool worker_running(const WorkerThread& worker) {
  return worker.run_state.load(std::memory_order_acquire) == kRunning;
}

// True when worker_stop will wake the body: it may then wait without a
// time-out.
inline bool worker_has_wake(const WorkerThread& worker) { return worker.wake_fd.load(std::memory_order_acquire) >= 0; }

}  // namespace tenvarix::common

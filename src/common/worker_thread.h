// The thread record every service runs in, and its start/stop protocol.
//
// run_state: 0 stopped, 1 running, 2 stop requested, 3 exited. A service body
// loops while run_state == 1 and returns; the thread entry then sets 3.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace tenvarix::common {

enum RunState : int32_t { kStopped = 0, kRunning = 1, kStopRequested = 2, kExited = 3 };

struct WorkerThread;
using ServiceBody = int (*)(WorkerThread& self);

struct WorkerThread {
  const char* name = "";
  std::atomic<int32_t> run_state{kStopped};
  pthread_t thread_id{};
  // Start block handed to the new thread.
  std::atomic<uint8_t> started{0};
  ServiceBody body = nullptr;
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

}  // namespace tenvarix::common

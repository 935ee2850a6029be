// The console's connections. One gate thread accepts them and reads each
// request whole (request_framing.h), with a time limit, before one of the
// request threads parses and answers it; after the answer the connection
// comes back to the gate for its next request. So a client that trickles its
// head or body, or keeps a connection open and silent, costs a descriptor
// and a buffer, never a request thread: the page and /metrics answer however
// many slow clients are held.
//
// Bounds: per client address at most `max_per_host` connections, all
// together kMaxConnections (a new connection beyond either closes the
// longest-waiting one of the gate, or is closed itself when every one is
// being answered); a request must arrive whole within `request_seconds` of
// the start of its wait (408 otherwise), and a kept-alive connection that
// brings no byte within kKeepAliveIdleMs is closed, as is every connection
// after kKeepAliveMaxRequests answers; each write of an answer must go out
// within kWriteTimeoutMs.
//
// Start and stop come from one thread. Only the gate thread opens, closes
// and counts connections; a request thread owns a connection from its
// hand-over until it gives it back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "console/console_http.h"
#include "console/console_state.h"
#include "console/request_stream.h"

namespace tenvarix::console {

// Far below the process's descriptors, far above what operators open.
constexpr int kMaxConnections = 512;
constexpr uint32_t kKeepAliveIdleMs = 1000;
constexpr int kKeepAliveMaxRequests = 5;
constexpr int kWriteTimeoutMs = 5000;
// Every open event stream holds one request thread; kSpareWorkers stay for
// the rest.
constexpr int kRequestThreads = kMaxEventStreams + kSpareWorkers;

struct GateConnection {
  int fd = -1;
  std::string host;  // the client's address: the key of the per-host bound
  StreamEnds ends;
  std::string received;        // bytes not yet answered
  size_t frame_length = 0;     // the request handed over, or waiting for room to answer
  uint32_t wait_start_ms = 0;  // tick when the wait for the current request began
  uint64_t serial = 0;         // accept order: the oldest goes first
  int answered = 0;
  bool at_worker = false;  // written by the gate thread only
  bool keep = false;       // set by the request thread: another request may follow
};

class ConnectionGate {
 public:
  ConnectionGate(ConsoleHttp& http, const ConnectionLimits& limits) : http_(http), limits_(limits) {}
  ~ConnectionGate() { stop(); }
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Takes `listener` (listening, non-blocking) and starts the threads; false
  // when they cannot be started (the listener is then closed).
  [[nodiscard]] bool start(int listener);
  // Ends the gate and the request threads; every connection is closed. A
  // request thread still writing sees its connection shut down and lets go.
  void stop();

 private:
  void run_gate();
  void run_requests();
  void accept_all();
  void admit(int fd);
  void take_returned();
  void read_from(GateConnection& connection);
  void frame(GateConnection& connection);
  void hand_over(GateConnection& connection);
  void expire();
  void refuse(GateConnection& connection, const char* status_line);
  void drop(GateConnection& connection);
  GateConnection* oldest_waiting(const std::string* host);
  void sweep();
  void serve(GateConnection& connection);
  void wake_gate();

  ConsoleHttp& http_;
  const ConnectionLimits limits_;
  int listener_ = -1;
  int wake_fd_ = -1;
  uint32_t listener_paused_until_ = 0;
  bool listener_paused_ = false;
  uint64_t next_serial_ = 0;
  std::vector<std::unique_ptr<GateConnection>> connections_;  // gate thread only
  std::atomic<bool> stopping_{false};
  std::thread gate_;
  std::vector<std::thread> workers_;
  std::mutex lock_;  // guards ready_ and returned_; never held while reading or writing
  std::condition_variable work_;
  std::deque<GateConnection*> ready_;
  std::vector<GateConnection*> returned_;
};

}  // namespace tenvarix::console

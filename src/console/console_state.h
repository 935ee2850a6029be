// What the console's request handlers share: the run's configuration, the
// sessions and the login throttle, the open event streams and the stop flag.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/config_store.h"
#include "console/console_access.h"
#include "console/login_throttle.h"
#include "console/token_checks.h"

namespace tenvarix::console {

// The commands the program hands the console; each may be null (not built in).
struct ConsoleCommands {
  void (*exit_command)() = nullptr;  // command 106
  int (*test_entry)() = nullptr;     // the test key: 1 when the CDR test entry was written
  // The main window's placement; written under ConsoleState::placement_lock
  // until console_server_stop returns, read by the program after that.
  common::WindowPlacement* placement = nullptr;
  // The File menu's "Reload": reads the site again; returns when done.
  void (*reload_command)() = nullptr;
};

// How long and how many connections the console gives its clients
// (connection_gate.h).
struct ConnectionLimits {
  int max_per_host = 32;     // connections of one client address at a time
  int request_seconds = 10;  // for a request to arrive whole
};

struct ConsoleConfig {
  std::string ip = "127.0.0.1";
  uint16_t port = 0;
  ConnectionLimits limits;
  AccessPolicy policy;
  std::string title;    // the window title
  std::string version;  // common::kProgramVersion, from the CMake project
  ConsoleCommands commands;
};

// At most this many event streams at a time; the pool has kSpareWorkers more
// threads, so open streams never lock other requests out.
constexpr int kMaxEventStreams = 8;
constexpr int kSpareWorkers = 8;

struct ConsoleState {
  ConsoleConfig config;
  // Names this start of the server; the page and every stream's first event
  // carry it, so a page left open across a restart sees that its anti-forgery
  // value and session belong to a run that is gone. Not a secret.
  std::string run;
  SessionTable sessions;
  LoginThrottle login_throttle;  // wrong logins and wrong bearer tokens alike
  TokenChecks token_checks;
  std::atomic<int> open_streams{0};
  // Set at the start of the stop; the streams then send "stopped" and end.
  std::atomic<bool> stopping{false};
  std::mutex wake_lock;  // with `wake`: a stream's wait ends at once on stop
  std::condition_variable wake;
  std::mutex placement_lock;
};

}  // namespace tenvarix::console

// Fixtures of the SNTP tests: a pinned wall clock, the Log and Set views, a
// scratch INI bound to the settings store, and the thread body run in-process.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/config_store.h"
#include "common/test_support.h"
#include "common/views.h"
#include "common/worker_thread.h"
#include "sntp/sntp_server.h"

namespace tenvarix::sntp::test {

inline std::vector<std::vector<std::string>> view_rows(common::ViewId view) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : common::view_changes_since(view, 0).rows) rows.push_back(row.cells);
  return rows;
}

inline bool log_has_prefix(const std::string& prefix) {
  for (const auto& row : view_rows(common::ViewId::kLog)) {
    if (row.size() > 2 && row[2].rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The wall clock the reply reads; ticks and sleeps stay real.
struct PinnedWallClock {
  static inline std::atomic<int64_t> utc_ms{0};
  static int64_t now() { return utc_ms.load(); }
  static const common::ClockHooks* hooks() {
    static const common::ClockHooks h{nullptr, now, nullptr};
    return &h;
  }
};

using common::testing::ScratchIni;

// The SNTP body on a test thread with the given [SNTP] lines.
class SntpServerRunner {
 public:
  explicit SntpServerRunner(const std::string& sntp_lines) : ini_("[My]\r\nIP=127.0.0.1\r\n[SNTP]\r\n" + sntp_lines) {
    worker_.name = "SNTP";
    worker_.run_state.store(common::kRunning);
    thread_ = std::thread([this] {
      sntp_server_run(worker_);
      returned_.store(true);
    });
  }
  ~SntpServerRunner() { stop(); }
  SntpServerRunner(const SntpServerRunner&) = delete;
  SntpServerRunner& operator=(const SntpServerRunner&) = delete;

  bool wait_started() const {
    for (int i = 0; i < 400; ++i) {
      if (log_has_prefix("Start SNTP Server")) return true;
      if (returned_.load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool wait_returned() const {
    for (int i = 0; i < 400 && !returned_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return returned_.load();
  }
  void stop() {
    if (!thread_.joinable()) return;
    worker_.run_state.store(common::kStopRequested);
    thread_.join();
  }
  const ScratchIni& ini() const { return ini_; }

 private:
  ScratchIni ini_;
  common::WorkerThread worker_;
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

inline uint16_t test_port() { return static_cast<uint16_t>(40000 + getpid() % 20000); }

}  // namespace tenvarix::sntp::test

// Shared fixtures of the common tests: a scratch directory and a clock that
// only moves when the test (or a fake sleep) moves it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/config_store.h"
#include "common/udp_socket.h"

namespace tenvarix::common::testing {

// Points standard output at a pipe for the lifetime of the object.
class CapturedStdout {
 public:
  CapturedStdout() {
    fflush(stdout);
    if (pipe(pipe_) != 0) return;
    // Reading an empty pipe returns at once: a test may look for what has
    // not been written yet.
    fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    saved_ = dup(STDOUT_FILENO);
    dup2(pipe_[1], STDOUT_FILENO);
  }
  ~CapturedStdout() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(pipe_[0]);
    close(pipe_[1]);
  }
  // What has been written so far.
  std::string drain() {
    std::string out;
    char buf[4096];
    while (true) {
      const ssize_t n = read(pipe_[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf) break;
    }
    return out;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

// The address a socket is bound to.
inline SockAddr local_address(const UdpSocket& socket) {
  SockAddr addr{};
  socklen_t length = sizeof addr;
  getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &length);
  return addr;
}

// A fresh directory under the system's temporary directory, removed after.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tenvarix-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets TZ for the lifetime of the object, so that local-time names and texts
// do not depend on the machine.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

// Wall clock and tick under the test's control; a sleep advances both and
// yields, so that a 500 ms protocol runs in microseconds.
struct FakeClock {
  static inline std::atomic<int64_t> now_ms{0};
  static inline std::atomic<int> sleeps_10ms{0};
  static inline std::atomic<int> sleeps_total{0};

  static uint32_t tick() { return static_cast<uint32_t>(now_ms.load()); }
  static int64_t utc() { return now_ms.load(); }
  static void sleep(uint32_t ms) {
    if (ms == 10) ++sleeps_10ms;
    ++sleeps_total;
    now_ms += ms;
    std::this_thread::yield();
  }
  static constexpr ClockHooks kHooks{tick, utc, sleep};

  // Installs the fake clock at `utc_ms` for the lifetime of the object.
  explicit FakeClock(int64_t utc_ms) {
    now_ms = utc_ms;
    sleeps_10ms = 0;
    sleeps_total = 0;
    set_clock_hooks(&kHooks);
  }
  ~FakeClock() { set_clock_hooks(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
};

// A scratch directory with an INI written before the store is bound.
class ScratchIni {
 public:
  explicit ScratchIni(const std::string& text) : path_(dir_.file("tenvarix.ini")) {
    write_bytes(path_, text);
    config_bind(path_.c_str());
  }
  ~ScratchIni() { config_bind(nullptr); }
  ScratchIni(const ScratchIni&) = delete;
  ScratchIni& operator=(const ScratchIni&) = delete;
  const std::string& dir() const { return dir_.path(); }
  std::string ini_text() const { return read_bytes(path_); }

 private:
  TempDir dir_;
  std::string path_;
};

// A file size limit for the lifetime of the object: a write that crosses it
// stops partway with EFBIG, as one on a full disk does with ENOSPC, without
// needing a full disk. SIGXFSZ, which would end the test, is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

// Runs a shell command (the tests give every external client its own time
// limit) and returns what it wrote on standard output.
inline std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  pclose(pipe);
  return output;
}

}  // namespace tenvarix::common::testing

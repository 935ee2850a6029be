// The tenvarix program in a temporary directory of its own: the built binary
// linked (or copied) in, an INI written first with loopback-only settings, its
// standard output (the Log view) and standard error in one file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tenvarix::app::testing {

// A UDP port on 127.0.0.1 that was free a moment ago.
uint16_t free_udp_port();
// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t free_tcp_port();
// True when the only network interface is the loopback (the test runs in a
// private namespace, so that no lookup or datagram can leave the machine).
bool loopback_only_namespace();

// The ports one run binds, each free when chosen.
struct AppPorts {
  uint16_t sip;
  uint16_t cdr;
  uint16_t stun1;
  uint16_t stun2;
};
AppPorts free_app_ports();

// One run's INI. Every address is on loopback: [My] IP, the two devices,
// notify, SIP302; SNTP off. `extra` is appended and must not repeat a key of
// the base text.
struct AppIni {
  AppPorts ports;
  std::string my_ip = "127.0.0.1";
  std::string my_port;  // empty: ports.sip
  int total = 2;
  // The web console on 127.0.0.1 at this port; 0 leaves it off, as it has its
  // own suites and would only compete for its port here.
  uint16_t console_port = 0;
  std::string stun_lines;  // further [Stun] keys, each line ending in CR LF
  std::string extra;
};
// The base settings on the given ports.
AppIni app_ini(const AppPorts& ports);
std::string ini_text(const AppIni& ini);

class AppDir {
 public:
  AppDir();  // mkdtemp under /tmp, the binary linked in as "tenvarix"
  ~AppDir();
  AppDir(const AppDir&) = delete;
  AppDir& operator=(const AppDir&) = delete;
  const std::string& path() const { return path_; }
  std::string exe() const { return path_ + "/tenvarix"; }
  std::string ini_path() const { return path_ + "/tenvarix.ini"; }
  void write_ini(const std::string& text) const;
  std::string ini() const;

 private:
  std::string path_;
};

class AppProcess {
 public:
  AppProcess() = default;
  ~AppProcess();  // SIGKILL and reap when still running
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Starts `exe` with one optional argument, in its own directory.
  bool start(const std::string& exe, const std::string& output_path, const char* argument = nullptr);
  void send_signal(int signal_number) const;
  // False on time-out; `code` is the exit status or 128 + the signal.
  bool wait_exit(int timeout_ms, int* code);
  // Polls the output until it holds `needle` or `timeout_ms` passes.
  bool wait_output(const std::string& needle, int timeout_ms) const;
  std::string output() const;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::string output_path_;
};

std::string read_file(const std::string& path);
// Polls until some file of `dir` whose name starts with `prefix` contains
// `needle`.
bool wait_dir_file_text(const std::string& dir, const std::string& prefix, const std::string& needle, int timeout_ms);

}  // namespace tenvarix::app::testing

// What the end-to-end suites share: temporary run folders, child processes
// with their output in files, loopback UDP peers, and a Tenvarix started from
// a copy of the built binary with an INI of the test's own.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tenvarix::e2e {

// A fresh folder under /tmp, removed at the end unless TENVARIX_KEEP_E2E is set.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_text_file(const std::string& path);
void write_text_file(const std::string& path, const std::string& text);
// Polls `path` until it contains `needle` or `timeout_ms` passes.
bool wait_for_file_text(const std::string& path, const std::string& needle, int timeout_ms);
int count_occurrences(const std::string& text, const std::string& needle);

// "127.a.b." with a and b picked per test process, so that parallel suites
// bind their device hosts (…1, …2) without meeting each other.
std::string unique_loopback_prefix();
// A UDP port that was free on `host` a moment ago.
uint16_t free_udp_port(const char* host = "127.0.0.1");
uint16_t free_tcp_port(const char* host = "127.0.0.1");

// A child process with stdout and stderr in one file. The destructor stops it.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& output_path);
  // Waits for the exit; false on time-out. `code` is the exit status, or
  // 128 + the signal.
  bool wait_exit(int timeout_ms, int* code);
  // SIGTERM, then SIGKILL after `grace_ms`.
  void stop(int grace_ms = 3000);
  void send_signal(int signal_number) const;
  bool running() const { return pid_ > 0; }
  const std::string& output_path() const { return output_path_; }
  std::string output() const { return read_text_file(output_path_); }

 private:
  pid_t pid_ = -1;
  std::string output_path_;
};

// A UDP socket on a loopback address, with a receive that waits at most a
// given time.
class UdpPeer {
 public:
  UdpPeer() = default;
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  bool open(const std::string& host, uint16_t port);
  bool send(const std::string& text, const sockaddr_in& to) const;
  bool send(const std::string& text, const std::string& host, uint16_t port) const;
  // False on time-out.
  bool receive(std::string& text, sockaddr_in* from, int timeout_ms) const;
  // Receives until a datagram contains `needle`; the others are dropped.
  bool receive_containing(const std::string& needle, std::string& text, sockaddr_in* from, int timeout_ms) const;
  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }

 private:
  int fd_ = -1;
  std::string host_;
  uint16_t port_ = 0;
};

// One text command to a gwfarm's control port (--control) from `ctl`; its
// reply, empty after 3 s without one.
std::string farm_command(const UdpPeer& ctl, uint16_t control_port, const std::string& text);

sockaddr_in loopback_addr(const std::string& host, uint16_t port);

// One command to gwfarm's control port on 127.0.0.1 and its answer ("" when
// none comes within 3 s).
std::string farm_command(const UdpPeer& ctl, uint16_t control_port, const std::string& text);
std::string addr_text(const sockaddr_in& addr);

// Tenvarix in a folder of its own: a copy of TENVARIX_BINARY, the INI the
// test gives, stdout (the Log view) in "stdout.txt".
class TenvarixRun {
 public:
  // Extra INI text is appended after the loopback-only base settings, which
  // place every port of the program on a free one.
  bool start(const TempDir& dir, const std::string& channel_ini, const std::string& extra_ini = "");
  // As start, with `before_launch` run once the INI is written and before
  // the program starts (a farm that must listen before the first questions);
  // false from it starts nothing.
  bool start(const TempDir& dir, const std::string& channel_ini, const std::string& extra_ini,
             const std::function<bool()>& before_launch);
  uint16_t sip_port() const { return sip_port_; }
  uint16_t cdr_port() const { return cdr_port_; }
  std::string log() const { return process_.output(); }
  const Process& process() const { return process_; }
  Process& process() { return process_; }

 private:
  Process process_;
  uint16_t sip_port_ = 0;
  uint16_t cdr_port_ = 0;
};

bool tenvarix_built();

// Channel lines for the INI: [Info] Total and the per-channel sections, each
// channel i on hosts[i] and ports[i].
std::string channel_ini(const std::vector<std::string>& hosts, const std::vector<uint16_t>& ports);

std::string sipp_binary();

// GET of a console path on 127.0.0.1 (HTTP/1.0); the body, empty on failure.
std::string http_get(uint16_t port, const std::string& path);

}  // namespace tenvarix::e2e

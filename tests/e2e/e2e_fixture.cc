/*
 * Gives end-to-end tests what they need to run real programs on loopback: scratch folders, child
 * processes, UDP sockets, free ports and a configured Tenvarix. TenvarixRun brings these together:
 * it picks ports, writes them into an INI beside a copy of the binary, forks that copy with its
 * output going to a file, and polls the file for the start line. Failures come back as false, zero
 * or an empty string, so the calling test decides what to assert. Waits for files, child exits and
 * matching datagrams measure their deadlines on one monotonic clock.
 */
#include "e2e/e2e_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace tenvarix::e2e {

namespace fs = std::filesystem;

namespace {

// Monotonic, so a change of the system time during a test neither shortens nor stretches a wait.
int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TempDir::TempDir() {
  char tmpl[] = "/tmp/tenvarix-e2e-XXXXXX";
  const char* made = mkdtemp(tmpl);
  // If mkdtemp fails the path becomes /tmp itself; the destructor tests for that value so that it
  // doesn't delete the shared directory.
  path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
  if (getenv("TENVARIX_KEEP_E2E") == nullptr && path_ != "/tmp") {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

// A file that is missing or can't be opened reads as empty, which lets wait_for_file_text start
// polling before the file exists.
std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool wait_for_file_text(const std::string& path, const std::string& needle, int timeout_ms) {
  const int64_t end = steady_ms() + timeout_ms;
  // The file is read at least once, even with a zero time-out, and from its beginning each round,
  // so text that arrives in two writes is still found.
  do {
    if (read_text_file(path).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (steady_ms() < end);
  return false;
}

// Counts matches that don't overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// because the search moves on by its length.
int count_occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::string unique_loopback_prefix() {
  static int counter = 0;
  // The pid picks both octets and the counter moves the second one on with each call: pid 12345
  // gives 10 + 105 and 51 + 0 + 1, so "127.115.52.", then "127.115.53.".
  const unsigned pid = static_cast<unsigned>(getpid());
  // 127.0.x.y stays free for the fixed hosts of demos and manual runs.
  return "127." + std::to_string(10 + pid % 240) + "." + std::to_string((pid / 240 + counter++) % 250 + 1) + ".";
}

namespace {

// Binding port 0 makes the kernel choose a port, which getsockname reads back; 0 is returned if
// either step fails. The socket is closed before the return, so nothing reserves the port until
// the caller binds it.
uint16_t free_port(int type, const char* host) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a = loopback_addr(host, 0);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

uint16_t free_udp_port(const char* host) { return free_port(SOCK_DGRAM, host); }

uint16_t free_tcp_port(const char* host) { return free_port(SOCK_STREAM, host); }

Process::~Process() { stop(); }

// True means only that the fork worked. A folder that can't be entered or a program that can't be
// executed shows up later, as exit code 126 or 127 from wait_exit.
bool Process::start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& output_path) {
  output_path_ = output_path;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Opened before chdir, so a relative output path is resolved against the parent's working
    // directory, not cwd.
    int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // execv doesn't search PATH, so argv[0] has to be a path, and a relative one is resolved after
    // the chdir above.
    execv(args[0], args.data());
    // _exit, not exit: the child must not run the parent's exit handlers or flush its copied stdio
    // buffers.
    _exit(127);
  }
  pid_ = pid;
  return true;
}

bool Process::wait_exit(int timeout_ms, int* code) {
  if (pid_ <= 0) return false;
  const int64_t end = steady_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be reused by the system. Clearing it turns later stop and
      // send_signal calls into no-ops; until then running() stays true even for a child that has
      // already ended.
      pid_ = -1;
      // Death by SIGTERM gives 143, the same value as a child that catches the signal and exits
      // with 143 itself.
      if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (steady_ms() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::stop(int grace_ms) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (wait_exit(grace_ms, nullptr)) return;
  kill(pid_, SIGKILL);
  // SIGKILL can't be caught, but the child still has to be reaped or it would remain as a zombie.
  wait_exit(2000, nullptr);
}

void Process::send_signal(int signal_number) const {
  // The guard matters: kill with pid -1 would signal every process this user may signal.
  if (pid_ > 0) kill(pid_, signal_number);
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) close(fd_);
}

bool UdpPeer::open(const std::string& host, uint16_t port) {
  // Close-on-exec keeps programs started later by Process from inheriting the socket and holding
  // its port.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in a = loopback_addr(host, port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  socklen_t len = sizeof a;
  // With port 0 the kernel chose the port, so the real one is read back for port().
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  host_ = host;
  port_ = ntohs(a.sin_port);
  return true;
}

bool UdpPeer::send(const std::string& text, const sockaddr_in& to) const {
  // The suites talk to loopback only; anything else is a fault in the test.
  if ((ntohl(to.sin_addr.s_addr) >> 24) != 127) return false;
  return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(text.size());
}

bool UdpPeer::send(const std::string& text, const std::string& host, uint16_t port) const {
  return send(text, loopback_addr(host, port));
}

bool UdpPeer::receive(std::string& text, sockaddr_in* from, int timeout_ms) const {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  // Larger than any UDP payload over IPv4, so no datagram is cut short. An empty datagram counts
  // as received and leaves text empty.
  char buf[65536];
  sockaddr_in src{};
  socklen_t len = sizeof src;
  ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
  if (n < 0) return false;
  text.assign(buf, static_cast<size_t>(n));
  if (from) *from = src;
  return true;
}

bool UdpPeer::receive_containing(const std::string& needle, std::string& text, sockaddr_in* from,
                                 int timeout_ms) const {
  const int64_t end = steady_ms() + timeout_ms;
  // Each receive gets only the time that is left: after an unrelated datagram at 300 ms of 1000,
  // the next wait is 700 ms. On false, text may hold the last datagram that didn't match.
  for (int64_t left = timeout_ms; left > 0; left = end - steady_ms()) {
    if (!receive(text, from, static_cast<int>(left))) return false;
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

sockaddr_in loopback_addr(const std::string& host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  }
  return a;
}

std::string addr_text(const sockaddr_in& addr) {
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(addr.sin_port));
}

bool tenvarix_built() { return access(TENVARIX_BINARY, X_OK) == 0; }

// Needs at least as many ports as hosts. Keys count from 1, and the number follows the key:
// channel 1 gets 13900001001, channel 12 gets 13900001012.
std::string channel_ini(const std::vector<std::string>& hosts, const std::vector<uint16_t>& ports) {
  std::string ini = "[Info]\nTotal=" + std::to_string(hosts.size()) + "\nvPeerVer=0\n";
  std::string voip = "[VoipIP]\n", sip = "[SipPort]\n", num = "[MobileNum]\n", mode = "[MobileMode]\n";
  for (size_t i = 0; i < hosts.size(); ++i) {
    const std::string key = std::to_string(i + 1);
    voip += key + "=" + hosts[i] + "\n";
    sip += key + "=" + std::to_string(ports[i]) + "\n";
    num += key + "=1390000" + std::to_string(1000 + i + 1) + "\n";
    mode += key + "=0\n";
  }
  return ini + voip + sip + num + mode;
}

bool TenvarixRun::start(const TempDir& dir, const std::string& channels, const std::string& extra_ini) {
  return start(dir, channels, extra_ini, [] { return true; });
}

bool TenvarixRun::start(const TempDir& dir, const std::string& channels, const std::string& extra_ini,
                        const std::function<bool()>& before_launch) {
  sip_port_ = free_udp_port();
  cdr_port_ = free_udp_port();
  const uint16_t stun1 = free_udp_port(), stun2 = free_udp_port(), sntp = free_udp_port();
  const std::string exe = dir.file("tenvarix");
  std::error_code ec;
  fs::copy_file(TENVARIX_BINARY, exe, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  // Every address the program could send to is on loopback; the built-in
  // defaults of these keys are private-range hosts.
  std::string ini = "[My]\nIP=127.0.0.1\nPort=" + std::to_string(sip_port_) + "\n" + channels +
                    "[CdrFile]\nIP=127.0.0.1\nPort=" + std::to_string(cdr_port_) +
                    "\n[Stun]\nPort1=" + std::to_string(stun1) + "\nPort2=" + std::to_string(stun2) +
                    "\n[SNTP]\nActive=0\nIP=127.0.0.1\nPort=" + std::to_string(sntp) +
                    "\n[NotifyTo]\nActive=0\nURL=127.0.0.1\nPort=" + std::to_string(free_udp_port()) +
                    "\n[SmsPbx]\nTotal=0\n[SIP302]\nMaxForwards=70\nContactURI=127.0.3.1:5060\n" + extra_ini;
  write_text_file(dir.file("tenvarix.ini"), ini);
  if (!before_launch()) return false;
  if (!process_.start({exe}, dir.path(), dir.file("stdout.txt"))) return false;
  // The line carries the chosen SIP port. If it doesn't appear within 10 s the child is left
  // running, and process_ stops it when destroyed.
  return wait_for_file_text(dir.file("stdout.txt"), "Start SIP Server (port " + std::to_string(sip_port_) + ")", 10000);
}

std::string farm_command(const UdpPeer& ctl, uint16_t control_port, const std::string& text) {
  std::string reply;
  ctl.send(text, "127.0.0.1", control_port);
  // The first datagram to arrive is taken as the reply, so ctl should have nothing unread, such as
  // a late answer to an earlier command.
  ctl.receive(reply, nullptr, 3000);
  return reply;
}

std::string sipp_binary() { return access("/usr/bin/sipp", X_OK) == 0 ? "/usr/bin/sipp" : "sipp"; }

std::string http_get(uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // Closes the socket on every return path below.
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    close(*f);
    delete f;
  });
  const sockaddr_in to = loopback_addr("127.0.0.1", port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return "";
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
  std::string response;
  char chunk[4096];
  // The 3 s limit applies to each wait for data, not to the whole response; the loop normally ends
  // when the server closes the connection.
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 3000) > 0;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    response.append(chunk, static_cast<size_t>(n));
  }
  // The status line isn't examined, so an error page's body is returned like any other. Without a
  // complete header the result is empty.
  const size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? "" : response.substr(body + 4);
}

}  // namespace tenvarix::e2e

/*
 * Gives tests what they need to run the real program as a child process: free ports, an ini text,
 * a private folder holding the binary, and control of the process. A test usually writes the ini
 * into the folder, starts the binary there and then polls. The child's output goes to a file, and
 * the waits read files again at every step, so output can still be examined after the process has
 * ended.
 */
#include "app_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tenvarix::app::testing {
namespace {

constexpr int kPollStepMs = 10;

void sleep_step() { std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs)); }

// Binds an ephemeral port; kept open by `fd` so that a second call cannot get
// the same one while the caller still collects ports.
uint16_t bind_ephemeral(int& fd, int type = SOCK_DGRAM) {
  // On failure the result is 0, but fd may be open all the same; closing it is up to the caller.
  fd = socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

}  // namespace

uint16_t free_udp_port() {
  int fd = -1;
  const uint16_t port = bind_ephemeral(fd);
  if (fd >= 0) close(fd);
  return port;
}

uint16_t free_tcp_port() {
  int fd = -1;
  const uint16_t port = bind_ephemeral(fd, SOCK_STREAM);
  if (fd >= 0) close(fd);
  return port;
}

// All four sockets stay open until the last port is known. Closing each at once could let the
// kernel hand out the same port twice.
AppPorts free_app_ports() {
  int fds[4];
  const AppPorts ports{bind_ephemeral(fds[0]), bind_ephemeral(fds[1]), bind_ephemeral(fds[2]), bind_ephemeral(fds[3])};
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  return ports;
}

bool loopback_only_namespace() {
  ifaddrs* list = nullptr;
  // If the interfaces cannot be listed, the answer is false: the namespace does not count as
  // isolated.
  if (getifaddrs(&list) != 0) return false;
  bool only_loopback = true;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (strcmp(entry->ifa_name, "lo") != 0) only_loopback = false;
  }
  freeifaddrs(list);
  return only_loopback;
}

AppIni app_ini(const AppPorts& ports) {
  AppIni ini;
  ini.ports = ports;
  return ini;
}

// The order of the pieces matters: stun_lines continue the [Stun] section, and extra follows
// [Console], so it belongs there unless it opens a section of its own. my_port is text and, when
// not empty, replaces the SIP port, so a test can write any value. A console_port of 0 switches
// the console off.
std::string ini_text(const AppIni& ini) {
  std::ostringstream out;
  out << "[My]\r\nIP=" << ini.my_ip
      << "\r\nPort=" << (ini.my_port.empty() ? std::to_string(ini.ports.sip) : ini.my_port) << "\r\n"
      << "[Info]\r\nTotal=" << ini.total << "\r\n"
      << "[VoipIP]\r\n1=127.0.1.1\r\n2=127.0.1.1\r\n"
      << "[NotifyTo]\r\nURL=127.0.0.1\r\n"
      << "[SmsPbx]\r\nTotal=0\r\n"
      << "[SIP302]\r\nContactURI=127.0.0.1:5999\r\n"
      << "[CdrFile]\r\nPort=" << ini.ports.cdr << "\r\n"
      << "[Stun]\r\nPort1=" << ini.ports.stun1 << "\r\nPort2=" << ini.ports.stun2 << "\r\n"
      << ini.stun_lines << "[SNTP]\r\nActive=0\r\n"
      << "[Console]\r\nActive=" << (ini.console_port != 0 ? 1 : 0) << "\r\nIP=127.0.0.1\r\nPort=" << ini.console_port
      << "\r\n"
      << ini.extra;
  return out.str();
}

AppDir::AppDir() {
  char pattern[] = "/tmp/tenvarix-app-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  path_ = pattern;
  std::error_code error;
  // A hard link costs no copying but cannot cross file systems; then the binary is copied. Either
  // way it lies in this folder, which start() makes the working directory.
  std::filesystem::create_hard_link(TENVARIX_BINARY, exe(), error);
  if (error) std::filesystem::copy_file(TENVARIX_BINARY, exe(), error);
}

AppDir::~AppDir() {
  // With this variable set, the folder stays behind to be looked at.
  if (path_.empty() || getenv("TENVARIX_KEEP_APP_TEST") != nullptr) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void AppDir::write_ini(const std::string& text) const {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a program is started. Binary mode keeps the CR LF as given.
  std::ofstream(ini_path(), std::ios::binary | std::ios::trunc) << text;
}

std::string AppDir::ini() const { return read_file(ini_path()); }

// A file that cannot be opened reads as empty; the polling functions count on this while a file
// does not exist yet.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool wait_dir_file_text(const std::string& dir, const std::string& prefix, const std::string& needle, int timeout_ms) {
  // The first look comes before any sleep, so a timeout of 0 still checks once, and 100 ms gives
  // 11 looks. Reading time is not counted.
  for (int waited = 0; waited <= timeout_ms; waited += kPollStepMs) {
    std::error_code error;
    // A folder that does not exist yet sets error and gives no entries, and the next step tries
    // again.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && read_file(entry.path().string()).find(needle) != std::string::npos) {
        return true;
      }
    }
    sleep_step();
  }
  return false;
}

AppProcess::~AppProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Reaps the killed child, so that no zombie is left in the test process.
  waitpid(pid_, nullptr, 0);
}

// The child opens its output before it changes folder, so a relative output_path refers to the
// caller's folder. exe is looked up after the change and should therefore be an absolute path.
bool AppProcess::start(const std::string& exe, const std::string& output_path, const char* argument) {
  output_path_ = output_path;
  const std::string dir = std::filesystem::path(exe).parent_path().string();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit, and not exit, keeps the child from running the test process's exit handlers or
    // flushing its buffered output a second time.
    if (fd < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // A null argument ends the list early, and the program then gets none.
    execl(exe.c_str(), exe.c_str(), argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  return true;
}

void AppProcess::send_signal(int signal_number) const {
  // The check matters: kill with -1, the value after a reaped exit, would signal every process the
  // user may reach.
  if (pid_ > 0) kill(pid_, signal_number);
}

bool AppProcess::wait_exit(int timeout_ms, int* code) {
  if (pid_ <= 0) return false;
  for (int waited = 0; waited <= timeout_ms; waited += kPollStepMs) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the number may be given to another process, so it is forgotten here and the
      // destructor leaves it alone. After a timeout it is kept, and the wait can be repeated.
      pid_ = -1;
      // A death by signal is reported the way a shell does it: SIGKILL, 9, gives 137.
      if (code != nullptr) *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    sleep_step();
  }
  return false;
}

bool AppProcess::wait_output(const std::string& needle, int timeout_ms) const {
  for (int waited = 0; waited <= timeout_ms; waited += kPollStepMs) {
    if (output().find(needle) != std::string::npos) return true;
    sleep_step();
  }
  return false;
}

std::string AppProcess::output() const { return read_file(output_path_); }

}  // namespace tenvarix::app::testing

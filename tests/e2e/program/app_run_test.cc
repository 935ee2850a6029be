// The tenvarix program seen from outside: its INI, its standard output, its
// trace files, its exit codes and its answers to signals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app_process.h"

namespace tenvarix::app::testing {
namespace {

constexpr int kStartWaitMs = 10000;  // the SIP server starts about 0.5 s after launch; a wait, not a bound
// A wait for the orderly exit, not a bound on its time (six stops of about
// half a second at most take longer in a sanitized program under load).
constexpr int kShutdownLimitMs = 15000;
constexpr int kAlreadyRunning = 183;

std::string start_text(int port) { return "Start SIP Server (port " + std::to_string(port) + ")"; }
std::string bind_fail_text(int port) { return "SIP: bind (port " + std::to_string(port) + ") fail !!!"; }

// A UDP socket bound on loopback for as long as the object lives.
class BoundPort {
 public:
  explicit BoundPort(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~BoundPort() {
    if (fd_ >= 0) close(fd_);
  }
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;
  bool bound() const { return bound_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// One program in its own directory, started with the INI the test gives.
class AppRun : public ::testing::Test {
 protected:
  void launch(const AppIni& ini) {
    ASSERT_EQ(access(dir_.exe().c_str(), X_OK), 0) << "no " << TENVARIX_BINARY;
    dir_.write_ini(ini_text(ini));
    ASSERT_TRUE(process_.start(dir_.exe(), dir_.path() + "/stdout.txt"));
  }
  // SIGTERM, then the exit code, which must come within the shutdown's limit.
  void stop_and_expect_clean_exit() {
    process_.send_signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(process_.wait_exit(kShutdownLimitMs, &code)) << process_.output();
    EXPECT_EQ(code, 0);
  }

  AppPorts ports_ = free_app_ports();
  AppDir dir_;
  AppProcess process_;
};

TEST_F(AppRun, WritesBackEveryKeyReadWithTheValueRead) {
  launch(app_ini(ports_));
  ASSERT_TRUE(process_.wait_output(start_text(ports_.sip), kStartWaitMs)) << process_.output();
  ASSERT_TRUE(process_.wait_output("Start CDR Server (port " + std::to_string(ports_.cdr) + ")", kStartWaitMs));
  stop_and_expect_clean_exit();
  const std::string ini = dir_.ini();
  const std::string kept[] = {
      "IP=127.0.0.1",
      "Port=" + std::to_string(ports_.sip),
      "Total=2",
      "1=127.0.1.1",
      "URL=127.0.0.1",
      "ContactURI=127.0.0.1:5999",
      "Port=" + std::to_string(ports_.cdr),
      "Port1=" + std::to_string(ports_.stun1),
      "Port2=" + std::to_string(ports_.stun2),
      "Active=0",
  };
  for (const std::string& line : kept) EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
  // Keys the file did not have are written with their defaults; the shutdown
  // saves the column widths and the window placement.
  const char* added[] = {"[LogFile]",    "event=0",  "sip=0",    "[LogListView]",
                         "DateTime=114", "[Window]", "Xpos=100", "Width=480"};
  for (const char* line : added) EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
}

// Files beside the INI before a start, and whether the start removes them:
// only a regular file under the write-back's own temporary name, which a kill
// between its creation and its rename leaves behind.
struct PlantedFile {
  const char* name;
  bool removed;
};
const PlantedFile kPlantedFiles[] = {
    {"tenvarix.ini.tmp-Ab3xZ9", true},   {"tenvarix.ini.tmp-000000", true},
    {"tenvarix.ini.backup", false},       // an operator's copy
    {"tenvarix.ini.Ab3xZ9", false},       // no different from an operator's name
    {"tenvarix.ini.tmp-Ab3xZ", false},    // five letters
    {"tenvarix.ini.tmp-Ab3xZ99", false},  // seven
    {"tenvarix.ini.tmp-Ab3x.9", false},   // not one of mkstemp's letters
    {"other.ini.tmp-Ab3xZ9", false},      // another program's INI
    {"tenvarix.tmp-Ab3xZ9", false},      {"Tenvarix.ini.tmp-Ab3xZ9", false},
};

TEST_F(AppRun, RemovesOnlyTheStaleTemporaryFilesOfItsOwnWriteBackAtStart) {
  const std::string stale_text = "[My]\r\nIP=127.0.9.9\r\n";
  for (const PlantedFile& file : kPlantedFiles) {
    std::ofstream(dir_.path() + "/" + file.name, std::ios::binary) << stale_text;
  }
  // Of that name but no regular file: a folder, and a link to a file of ours.
  const std::string folder = dir_.path() + "/tenvarix.ini.tmp-dirAB1";
  const std::string link = dir_.path() + "/tenvarix.ini.tmp-lnkAB1";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir_.path() + "/tenvarix.ini.backup").c_str(), link.c_str()), 0);

  launch(app_ini(ports_));
  ASSERT_TRUE(process_.wait_output(start_text(ports_.sip), kStartWaitMs)) << process_.output();
  stop_and_expect_clean_exit();

  for (const PlantedFile& file : kPlantedFiles) {
    SCOPED_TRACE(file.name);
    const std::string path = dir_.path() + "/" + file.name;
    if (file.removed) {
      EXPECT_NE(access(path.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(read_file(path), stale_text);
    }
  }
  struct stat st {};
  EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  // The INI is the run's own, and its write-back left no temporary file.
  EXPECT_NE(dir_.ini().find("IP=127.0.0.1"), std::string::npos);
  const std::regex temp_name("tenvarix\\.ini\\.tmp-[A-Za-z0-9]{6}");
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string path = entry.path().string();
    const bool planted_other = path == folder || path == link;
    EXPECT_TRUE(planted_other || !std::regex_match(entry.path().filename().string(), temp_name)) << path;
  }
}

// An INI that is a link is written back through it, so its temporary files
// lie beside the file it names.
TEST_F(AppRun, RemovesTheStaleTemporaryFilesBesideTheFileAnIniLinkNames) {
  const std::string site = dir_.path() + "/site";
  ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
  std::ofstream(site + "/real.ini", std::ios::binary) << ini_text(app_ini(ports_));
  std::ofstream(site + "/real.ini.tmp-Ab3xZ9", std::ios::binary) << "stale";
  ASSERT_EQ(symlink((site + "/real.ini").c_str(), dir_.ini_path().c_str()), 0);
  ASSERT_TRUE(process_.start(dir_.exe(), dir_.path() + "/stdout.txt"));
  ASSERT_TRUE(process_.wait_output(start_text(ports_.sip), kStartWaitMs)) << process_.output();
  stop_and_expect_clean_exit();
  EXPECT_NE(access((site + "/real.ini.tmp-Ab3xZ9").c_str(), F_OK), 0);
  EXPECT_NE(read_file(site + "/real.ini").find("[Window]"), std::string::npos);
}

TEST_F(AppRun, TracesAnOptionsRequestWhenTheSipTraceIsOn) {
  AppIni ini = app_ini(ports_);
  ini.extra = "[LogFile]\r\nsip=1\r\n";
  launch(ini);
  ASSERT_TRUE(process_.wait_output(start_text(ports_.sip), kStartWaitMs)) << process_.output();
  BoundPort pbx(free_udp_port());
  ASSERT_TRUE(pbx.bound());
  const std::string options = "OPTIONS sip:127.0.0.1:" + std::to_string(ports_.sip) +
                              " SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKapptest1\r\n"
                              "From: <sip:pbx@127.0.0.1>;tag=apptest\r\n"
                              "To: <sip:tenvarix@127.0.0.1>\r\n"
                              "Call-ID: apptest-options-1@127.0.0.1\r\n"
                              "CSeq: 1 OPTIONS\r\n"
                              "Content-Length: 0\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(ports_.sip);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_GT(sendto(pbx.fd(), options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_TRUE(wait_dir_file_text(dir_.path() + "/sip", "sip_", "apptest-options-1@127.0.0.1", 2000));
  stop_and_expect_clean_exit();
}

// Interrupt and terminate both do what Exit does; a hang-up is ignored.
class AppStopSignal : public AppRun, public ::testing::WithParamInterface<int> {};

TEST_P(AppStopSignal, EndsWithinTheShutdownLimitAndExitCodeZero) {
  launch(app_ini(ports_));
  ASSERT_TRUE(process_.wait_output(start_text(ports_.sip), kStartWaitMs)) << process_.output();
  process_.send_signal(SIGHUP);
  int code = -1;
  EXPECT_FALSE(process_.wait_exit(200, &code)) << "ended on SIGHUP with " << code;
  const auto begin = std::chrono::steady_clock::now();
  process_.send_signal(GetParam());
  ASSERT_TRUE(process_.wait_exit(kShutdownLimitMs, &code)) << process_.output();
  EXPECT_EQ(code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kShutdownLimitMs));
  EXPECT_NE(dir_.ini().find("[Window]"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, AppStopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Term" : "Int");
                         });

// The service manager's socket: a datagram socket at a path of the test.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    if (fd_ >= 0) close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  bool bound() const { return bound_; }
  // The next report, or "" after `timeout_ms`.
  std::string receive(int timeout_ms) const {
    timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(AppRun, ReportsReadyAfterTheSequenceAndStoppingAtTheShutdown) {
  NotifySocket manager(dir_.path() + "/notify.sock");
  ASSERT_TRUE(manager.bound());
  launch(app_ini(ports_));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(manager.receive(kStartWaitMs), "READY=1");
  // Twelve stages of 100 ms each: not before the last service has started.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
  EXPECT_TRUE(process_.wait_output(start_text(ports_.sip), 0)) << process_.output();
  process_.send_signal(SIGTERM);
  EXPECT_EQ(manager.receive(kShutdownLimitMs), "STOPPING=1");
  int code = -1;
  ASSERT_TRUE(process_.wait_exit(kShutdownLimitMs, &code));
  EXPECT_EQ(code, 0);
}

// The console plays the main window: started during its creation, before the
// first service, and stopped in the shutdown, which still ends in time.
TEST_F(AppRun, StartsTheConsoleBeforeTheServicesAndStopsItInTheShutdown) {
  AppIni ini = app_ini(ports_);
  ini.console_port = free_tcp_port();
  launch(ini);
  const std::string console = "Start Console (port " + std::to_string(ini.console_port) + ")";
  ASSERT_TRUE(process_.wait_output(start_text(ports_.sip), kStartWaitMs)) << process_.output();
  const std::string log = process_.output();
  ASSERT_NE(log.find(console), std::string::npos) << log;
  EXPECT_LT(log.find(console), log.find(start_text(ports_.sip)));
  stop_and_expect_clean_exit();
}

TEST_F(AppRun, SecondInstanceFromTheSamePathExits183AndACopyElsewhereRuns) {
  launch(app_ini(ports_));
  ASSERT_TRUE(process_.wait_output(start_text(ports_.sip), kStartWaitMs)) << process_.output();

  AppProcess second;
  ASSERT_TRUE(second.start(dir_.exe(), dir_.path() + "/second.txt"));
  int code = -1;
  ASSERT_TRUE(second.wait_exit(2000, &code));
  EXPECT_EQ(code, kAlreadyRunning);
  EXPECT_EQ(second.output(), "");

  AppDir other;
  const AppPorts other_ports = free_app_ports();
  other.write_ini(ini_text(app_ini(other_ports)));
  AppProcess copy;
  ASSERT_TRUE(copy.start(other.exe(), other.path() + "/stdout.txt"));
  EXPECT_TRUE(copy.wait_output(start_text(other_ports.sip), kStartWaitMs)) << copy.output();
  copy.send_signal(SIGTERM);
  ASSERT_TRUE(copy.wait_exit(kShutdownLimitMs, &code));
  EXPECT_EQ(code, 0);

  EXPECT_TRUE(process_.running());
  stop_and_expect_clean_exit();
}

TEST_F(AppRun, SipServerFailsOnAHostNameAsOwnAddress) {
  // The name would be looked up; only where no lookup can leave the machine.
  if (!loopback_only_namespace()) GTEST_SKIP() << "needs a loopback-only network namespace";
  AppIni ini = app_ini(ports_);
  ini.my_ip = "notanip";
  launch(ini);
  EXPECT_TRUE(process_.wait_output(bind_fail_text(ports_.sip), kStartWaitMs)) << process_.output();
  stop_and_expect_clean_exit();
}

TEST_F(AppRun, SipServerFailsOnATakenPort) {
  BoundPort taken(ports_.sip);
  ASSERT_TRUE(taken.bound());
  launch(app_ini(ports_));
  EXPECT_TRUE(process_.wait_output(bind_fail_text(ports_.sip), kStartWaitMs)) << process_.output();
  // The other services run on.
  EXPECT_TRUE(process_.wait_output("Start CDR Server (port " + std::to_string(ports_.cdr) + ")", kStartWaitMs));
  stop_and_expect_clean_exit();
}

TEST_F(AppRun, NoDevicesStopsTheSipServer) {
  AppIni ini = app_ini(ports_);
  ini.total = 0;
  launch(ini);
  EXPECT_TRUE(process_.wait_output("Total device = 0, SIP server stopped.", kStartWaitMs)) << process_.output();
  stop_and_expect_clean_exit();
}

TEST_F(AppRun, PortOutOfRangeServesOn5060AndTheIniKeepsTheValueRead) {
  {
    BoundPort probe(5060);
    if (!probe.bound()) GTEST_SKIP() << "port 5060 is in use here";
  }
  AppIni ini = app_ini(ports_);
  ini.my_port = "70000";
  launch(ini);
  EXPECT_TRUE(process_.wait_output(start_text(5060), kStartWaitMs)) << process_.output();
  stop_and_expect_clean_exit();
  EXPECT_NE(dir_.ini().find("Port=70000"), std::string::npos) << dir_.ini();
}

// A stored placement the window cannot take (Xpos <= 0, Width < 120, ...)
// leaves the window as it was created, 680 x 480, and that placement is in
// the file at once, not only after the shutdown.
class AppUnusablePlacement : public AppRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(AppUnusablePlacement, KeepsTheCreatedSizeAndWritesItAtOnce) {
  AppIni ini = app_ini(ports_);
  ini.extra = std::string("[Window]\r\n") + GetParam() + "\r\n";
  launch(ini);
  ASSERT_TRUE(process_.wait_output(start_text(ports_.sip), kStartWaitMs)) << process_.output();
  const char* created[] = {"Xpos=100", "Ypos=100", "Width=680", "Height=480"};
  const std::string running = dir_.ini();
  for (const char* line : created) EXPECT_NE(running.find(line), std::string::npos) << line << "\n" << running;
  stop_and_expect_clean_exit();
  const std::string stopped = dir_.ini();
  for (const char* line : created) EXPECT_NE(stopped.find(line), std::string::npos) << line << "\n" << stopped;
}

INSTANTIATE_TEST_SUITE_P(Stored, AppUnusablePlacement, ::testing::Values("Xpos=0", "Width=100", "Height=89"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('='));
                         });

struct CommandLineCase {
  const char* argument;
  int exit_code;
  const char* output;  // expected at the start of the output
};

class AppCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(AppCommandLine, AnswersWithoutStarting) {
  const CommandLineCase& c = GetParam();
  AppDir dir;
  AppProcess process;
  ASSERT_TRUE(process.start(dir.exe(), dir.path() + "/stdout.txt", c.argument));
  int code = -1;
  ASSERT_TRUE(process.wait_exit(2000, &code));
  EXPECT_EQ(code, c.exit_code);
  EXPECT_EQ(process.output().rfind(c.output, 0), 0u) << process.output();
  // Settings never come from the command line: no INI was touched.
  EXPECT_EQ(read_file(dir.ini_path()), "");
}

INSTANTIATE_TEST_SUITE_P(Words, AppCommandLine,
                         ::testing::Values(CommandLineCase{"--version", 0, "Tenvarix 3.43\n"},
                                           CommandLineCase{"--help", 0, "Usage: tenvarix"},
                                           CommandLineCase{"--port=5070", 2, "Usage: tenvarix"},
                                           CommandLineCase{"-v", 2, "Usage: tenvarix"}));

}  // namespace
}  // namespace tenvarix::app::testing

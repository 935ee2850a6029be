/*
 * Sets up one run of the program beside the simulated gateway farm and reads the results from
 * outside. FarmSite::prepare picks the ports, copies the binary and has gwfarm write the INI;
 * launch relies on the path and ports it stored, so prepare must come first, while a later launch
 * can reuse them. The free functions start sipp and turn its statistics, /proc, the CDR files, the
 * farm's summary and the program's log into numbers. Most of these use -1 for a value that could
 * not be read, so a test can tell it from a real zero.
 */
#include "e2e/gwfarm_sipp_soak/farm_site.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tenvarix::soak {

namespace {

namespace fs = std::filesystem;

const std::string kGwfarm = std::string(TENVARIX_BIN_DIR) + "/gwfarm";
constexpr int kStartWaitMs = 10000;
constexpr int kStopWaitMs = 5000;  // six stops of about half a second each, and slack

// A monotonic clock, so that a change of the system time cannot stretch or cut a wait.
int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Every dotted address of the text lies in 127.0.0.0/8.
bool only_loopback_addresses(const std::string& text) {
  static const std::regex address(R"((\d{1,3})\.\d{1,3}\.\d{1,3}\.\d{1,3})");
  for (std::sregex_iterator it(text.begin(), text.end(), address), end; it != end; ++it) {
    if ((*it)[1].str() != "127") return false;
  }
  return true;
}

// The value of a column of the last line of a sipp -trace_stat file
// (";"-separated, first line the column names).
long stat_column(const std::string& csv, const std::string& name) {
  std::istringstream in(csv);
  std::string header, line, last;
  if (!std::getline(in, header)) return -1;
  while (std::getline(in, line)) {
    // Blank lines are skipped, so a trailing one does not replace the last row of values.
    if (!line.empty()) last = line;
  }
  std::vector<std::string> names, values;
  for (std::istringstream h(header); std::getline(h, line, ';');) names.push_back(line);
  for (std::istringstream v(last); std::getline(v, line, ';');) values.push_back(line);
  // Names and values are paired by position, bounded by the shorter row. A file with only a header
  // has no values, so the answer is -1 and not 0.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == name) return atol(values[i].c_str());
  }
  return -1;
}

std::string console_ini(uint16_t port, const std::string& more) {
  if (port == 0) return "[Console]\nActive=0\nIP=127.0.0.1\n";
  return "[Console]\nActive=1\nIP=127.0.0.1\nPort=" + std::to_string(port) + "\n" + more;
}

}  // namespace

bool write_site_ini(const e2e::TempDir& dir, const SiteShape& shape, uint16_t sip_port, uint16_t cdr_port) {
  const std::string ini = dir.file("tenvarix.ini");
  e2e::Process writer;
  if (!writer.start({kGwfarm, "--write-ini", ini, "--devices", std::to_string(shape.devices), "--channels",
                     std::to_string(shape.channels), "--base", shape.device_base, "--server",
                     shape.own_ip + ":" + std::to_string(sip_port), "--cdr-port", std::to_string(cdr_port)},
                    dir.path(), dir.file("write-ini.txt"))) {
    return false;
  }
  int code = -1;
  if (!writer.wait_exit(5000, &code) || code != 0) return false;
  // extra_ini goes last because the first section of a name wins: what stands before it cannot be
  // overridden from there.
  const std::string text = e2e::read_text_file(ini) + "\n[Stun]\nPort1=" + std::to_string(e2e::free_udp_port()) +
                           "\nPort2=" + std::to_string(e2e::free_udp_port()) + "\n" +
                           console_ini(shape.console_port, shape.console_ini) + shape.extra_ini;
  // Checked before the full text is written, over extra_ini as well. On failure the file that
  // gwfarm wrote stays in the folder, without these additions.
  if (!only_loopback_addresses(text)) return false;
  e2e::write_text_file(ini, text);
  return true;
}

bool FarmSite::prepare(const e2e::TempDir& dir, const SiteShape& shape) {
  own_ip_ = shape.own_ip;
  sip_port_ = e2e::free_udp_port(own_ip_.c_str());
  cdr_port_ = e2e::free_udp_port(own_ip_.c_str());
  exe_ = dir.file("tenvarix");
  std::error_code ec;
  // A copy in the run's own folder gives the process a path of its own, by which program_pid tells
  // it from the program of another site running at the same time.
  fs::copy_file(TENVARIX_BINARY, exe_, fs::copy_options::overwrite_existing, ec);
  return !ec && write_site_ini(dir, shape, sip_port_, cdr_port_);
}

bool FarmSite::start_program(const e2e::TempDir& dir, const SiteShape& shape) {
  return prepare(dir, shape) && launch(dir);
}

bool FarmSite::launch(const e2e::TempDir& dir, const std::string& output_name,
                      const std::vector<std::string>& wrapper) {
  const std::string out = dir.file(output_name);
  std::vector<std::string> argv = wrapper;
  // The program comes last so that a wrapper can exec it; after `sh -c script` it arrives as $0.
  argv.push_back(exe_);
  if (!program_.start(argv, dir.path(), out)) return false;
  // Both lines must appear, and the waits run one after the other, each with its own limit, so a
  // failing start can take up to 20 s. The port in the text ties the line to this site's settings.
  return e2e::wait_for_file_text(out, "Start SIP Server (port " + std::to_string(sip_port_) + ")", kStartWaitMs) &&
         e2e::wait_for_file_text(out, "Start CDR Server (port " + std::to_string(cdr_port_) + ")", kStartWaitMs);
}

bool FarmSite::start_farm(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  return farm_.start(dir, args);
}

int FarmSite::stop_program() {
  if (!program_.running()) return -1;
  const pid_t pid = program_pid();
  // The check matters: kill with pid -1 would signal every process we may signal. With no pid
  // found nothing is sent, and the wait below simply runs to its limit unless the program ends by
  // itself.
  if (pid > 0) kill(pid, SIGTERM);
  int code = -1;
  if (!program_.wait_exit(kStopWaitMs, &code)) return -1;
  return code;
}

pid_t FarmSite::program_pid() const {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  std::error_code ec;
  // The exe link in /proc holds a resolved path, so ours is resolved too; a symlink in the
  // temporary folder's path would otherwise prevent a match.
  const fs::path want = fs::canonical(exe_, ec);
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // Processes that have just ended or that we may not inspect set ec and are passed over.
    const fs::path exe = fs::read_symlink(fs::path("/proc") / e->d_name / "exe", ec);
    if (!ec && exe == want) {
      found = static_cast<pid_t>(atol(e->d_name));
      break;
    }
  }
  closedir(proc);
  return found;
}

std::vector<services_e2e::SiteChannel> site_channels(const std::string& device_base, int devices, int channels) {
  std::vector<services_e2e::SiteChannel> out;
  const std::string prefix = device_base.substr(0, device_base.rfind('.') + 1);
  const int first = std::stoi(device_base.substr(device_base.rfind('.') + 1));
  for (int d = 0; d < devices; ++d) {
    for (int c = 0; c < channels; ++c) {
      out.push_back({prefix + std::to_string(first + d), static_cast<uint16_t>(5060 + 2 * c), "", 0});
    }
  }
  return out;
}

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

int open_fd_count(pid_t pid) {
  constexpr int kSamples = 5;
  int least = INT_MAX;
  for (int i = 0; i < kSamples; ++i) {
    std::error_code ec;
    int n = 0;
    // An error while opening or stepping ends the loop with ec set, and the whole result is -1
    // rather than a partial count.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
      ++n;
    }
    if (ec) return -1;
    if (n < least) least = n;
    sleep_ms(20);
  }
  return least;
}

std::vector<std::string> cdr_lines(const std::string& dir) {
  std::vector<std::string> lines;
  (void)services_e2e::read_lines_of(dir + "/cdr", ".cdr", lines);
  return lines;
}

std::map<std::pair<std::string, int>, int> cdr_lines_per_channel(const std::vector<std::string>& lines) {
  std::map<std::pair<std::string, int>, int> per;
  for (const std::string& line : lines) {
    // Only channels with at least one line get an entry, so comparing the map with an expected one
    // also reveals lines on a channel that carried no call.
    ++per[{services_e2e::field_value(line, "id"), atoi(services_e2e::field_value(line, "ch").c_str())}];
  }
  return per;
}

bool start_sipp(const e2e::TempDir& dir, uint16_t sip_port, const SippRun& run, e2e::Process& proc) {
  const char* host = run.host.c_str();
  const std::vector<std::string> scenario =
      run.scenario.empty() ? std::vector<std::string>{"-sn", "uac"} : std::vector<std::string>{"-sf", run.scenario};
  std::vector<std::string> argv = {e2e::sipp_binary()};
  argv.insert(argv.end(), scenario.begin(), scenario.end());
  // SIP and media each get a free port on the PBX's address. `-fd 1` writes statistics every
  // second.
  const std::vector<std::string> rest = {run.target_host + ":" + std::to_string(sip_port),
                                         "-i",
                                         host,
                                         "-p",
                                         std::to_string(e2e::free_udp_port(host)),
                                         "-mp",
                                         std::to_string(e2e::free_udp_port(host)),
                                         "-s",
                                         run.service,
                                         "-r",
                                         std::to_string(run.rate),
                                         "-m",
                                         std::to_string(run.calls),
                                         "-l",
                                         std::to_string(run.limit),
                                         "-d",
                                         std::to_string(run.hold_ms),
                                         "-timeout",
                                         std::to_string(run.timeout_s) + "s",
                                         "-nostdin",
                                         "-trace_stat",
                                         "-stf",
                                         dir.file(run.name + "_stat.csv"),
                                         "-fd",
                                         "1"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return proc.start(argv, dir.path(), dir.file(run.name + ".txt"));
}

SippResult sipp_result(const e2e::TempDir& dir, const SippRun& run, int exit_code) {
  const std::string csv = e2e::read_text_file(dir.file(run.name + "_stat.csv"));
  // The (C) columns are sipp's cumulative counts, so the last line covers the whole run.
  return {exit_code, stat_column(csv, "SuccessfulCall(C)"), stat_column(csv, "FailedCall(C)")};
}

SippResult run_sipp(const e2e::TempDir& dir, uint16_t sip_port, const SippRun& run) {
  e2e::Process proc;
  if (!start_sipp(dir, sip_port, run, proc)) return {};
  int code = -1;
  // sipp ends itself at timeout_s; ten more seconds let it finish its files. With the default 60
  // the wait is 70000 ms.
  if (!proc.wait_exit((run.timeout_s + 10) * 1000, &code)) return {};
  return sipp_result(dir, run, code);
}

long summary_value(const std::string& summary, const std::string& name) {
  // The leading space keeps a name from matching the tail of a longer one: "acked" does not find
  // "cdr_acked=".
  const std::string key = " " + name + "=";
  const size_t at = summary.find(key);
  return at == std::string::npos ? -1 : atol(summary.c_str() + at + key.size());
}

std::string wait_cdr_settled(services_e2e::FarmRun& farm, int timeout_ms) {
  // An unacknowledged step is sent again every second, so three unchanged
  // looks 1.2 s apart mean that nothing is pending.
  constexpr int kStepMs = 1200;
  constexpr int kQuietLooks = 3;
  std::string summary, last_key;
  int quiet = 0;
  for (const int64_t end = steady_ms() + timeout_ms; steady_ms() < end && quiet < kQuietLooks;) {
    summary = farm.command("stats");
    const std::string key = std::to_string(summary_value(summary, "cdr_sent")) + "/" +
                            std::to_string(summary_value(summary, "cdr_acked")) + "/" +
                            std::to_string(summary_value(summary, "cdr_dropped"));
    // The first look has nothing to match, so settling takes at least four looks and three pauses,
    // 3.6 s. Any change in a count starts the row again. On timeout the last summary is returned
    // just the same, so callers must check its values.
    quiet = key == last_key ? quiet + 1 : 0;
    last_key = key;
    if (quiet < kQuietLooks) sleep_ms(kStepMs);
  }
  return summary;
}

std::vector<int> routed_channels(const std::string& log) {
  std::vector<int> out;
  for (size_t at = log.find(" -> CH-"); at != std::string::npos; at = log.find(" -> CH-", at + 1)) {
    // Skips the 7 characters of " -> CH-"; atoi stops at the first non-digit. Numbers stay in log
    // order with repeats, so back() is the latest call's channel.
    out.push_back(atoi(log.c_str() + at + 7));
  }
  return out;
}

}  // namespace tenvarix::soak

// Tenvarix beside the simulated gateway farm, both from the one INI that
// `gwfarm --write-ini` writes (every address on loopback), plus what the
// soak and fault suites read from outside: the program's resident size and
// open descriptors in /proc, its CDR files, sipp's statistics and the farm's
// summary line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_sipp_services/service_run.h"

namespace tenvarix::soak {

// Device k (from 1) lives on 127.0.1.k; the PBX (sipp or a test's socket) on
// a host of its own.
constexpr char kDeviceBase[] = "127.0.1.1";
constexpr char kPbxHost[] = "127.0.2.1";

struct SiteShape {
  int devices = 8;
  int channels = 8;  // per device
  // Appended to the INI; a section named here must not be one the farm's
  // INI already has (the first section of a name wins).
  std::string extra_ini;
  // The program's [My] IP and device 1's host, so that two sites can run
  // side by side on loopback.
  std::string own_ip = "127.0.0.1";
  std::string device_base = kDeviceBase;
  uint16_t console_port = 0;     // 0: the console stays off
  std::string console_ini = "";  // more [Console] lines, when it is on
};

// Writes the site's INI into `dir`: the farm's layout, the STUN ports on free
// ports, the console off, then `shape.extra_ini`. False when gwfarm fails or
// the INI names an address off loopback.
bool write_site_ini(const e2e::TempDir& dir, const SiteShape& shape, uint16_t sip_port, uint16_t cdr_port);

class FarmSite {
 public:
  // Copies the built binary into `dir` and writes the INI, on free ports.
  bool prepare(const e2e::TempDir& dir, const SiteShape& shape);
  // Starts the program on the INI as it stands, its output in
  // `output_name`; `wrapper` (a command that ends by exec'ing its last
  // argument) goes in front. True once its SIP and CDR servers run.
  bool launch(const e2e::TempDir& dir, const std::string& output_name = "stdout.txt",
              const std::vector<std::string>& wrapper = {});
  // prepare, then launch.
  bool start_program(const e2e::TempDir& dir, const SiteShape& shape);
  // gwfarm on the site's INI with a control socket; `args` are added last
  // (a later --max-seconds wins).
  bool start_farm(const e2e::TempDir& dir, const std::vector<std::string>& args);
  // SIGTERM; the exit status, or -1 when it did not end in time.
  int stop_program();

  uint16_t sip_port() const { return sip_port_; }
  uint16_t cdr_port() const { return cdr_port_; }
  const std::string& exe() const { return exe_; }
  e2e::Process& program() { return program_; }
  const e2e::Process& program() const { return program_; }
  services_e2e::FarmRun& farm() { return farm_; }
  // The running program's pid, found by its executable's path; -1 if none.
  pid_t program_pid() const;

 private:
  e2e::Process program_;
  services_e2e::FarmRun farm_;
  std::string exe_;
  uint16_t sip_port_ = 0;
  uint16_t cdr_port_ = 0;
  std::string own_ip_;
};

// The channels a site's farm serves, in Tenvarix's order: device k (from
// 1) on the host `device_base` + k - 1, its channels on SIP ports 5060,
// 5062, ...
std::vector<services_e2e::SiteChannel> site_channels(const std::string& device_base, int devices, int channels);

// VmRSS of /proc/<pid>/status in KiB; -1 when unreadable.
long resident_kib(pid_t pid);
// Entries of /proc/<pid>/fd; the least of a few samples a few milliseconds
// apart, so that a log file open for a single append is not counted. -1 when
// unreadable.
int open_fd_count(pid_t pid);

// The lines of the hourly CDR files (cdr/*.cdr), CR LF cut.
std::vector<std::string> cdr_lines(const std::string& dir);
// CDR lines per (device id, channel on the device).
std::map<std::pair<std::string, int>, int> cdr_lines_per_channel(const std::vector<std::string>& lines);

// sipp as the PBX on `host` (kPbxHost unless told), the built-in uac
// scenario calling `service`: `calls` calls at
// `rate` per second, each held `hold_ms` between ACK and BYE, at most
// `limit` at once; ends by itself after `timeout_s`.
struct SippRun {
  int rate = 10;
  int calls = 10;
  int hold_ms = 500;
  int limit = 48;
  int timeout_s = 60;
  std::string name = "sipp";              // its files in the run folder: <name>.txt, <name>_stat.csv
  std::string target_host = "127.0.0.1";  // the program's [My] IP
  std::string host = kPbxHost;            // the PBX's own address
  std::string service = "5551234";        // the called number of every call
  std::string scenario = "";              // a scenario file; empty: sipp's built-in uac
};
struct SippResult {
  int exit_code = -1;  // 0 only when every call succeeded
  long successful = -1;
  long failed = -1;
};
// Starts sipp; `proc` then runs until the calls are done.
bool start_sipp(const e2e::TempDir& dir, uint16_t sip_port, const SippRun& run, e2e::Process& proc);
// The counts of sipp's last statistics line (after it ended).
SippResult sipp_result(const e2e::TempDir& dir, const SippRun& run, int exit_code);
// Starts sipp and waits for its end.
SippResult run_sipp(const e2e::TempDir& dir, uint16_t sip_port, const SippRun& run);

// The number after "name=" in the farm's summary line; -1 when absent.
long summary_value(const std::string& summary, const std::string& name);
// Polls the farm's stats until every CDR step of every ended call has been
// acknowledged or dropped (four steps per completed call: LanCallin,
// LanListen, LanEnd, Ending) and returns the last summary line.
std::string wait_cdr_settled(services_e2e::FarmRun& farm, int timeout_ms);

// The channel numbers (from 1) of the program's " ... -> CH-n" Log lines.
std::vector<int> routed_channels(const std::string& log);

}  // namespace tenvarix::soak

// Command-line options of the gateway farm simulator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loopback.h"

namespace gwfarm {

constexpr size_t kPathMax = 512;
constexpr int kMaxSchedule = 32;

// One "--silent dev:from_s:to_s": device `device` (1-based) stops answering
// at from_s and answers again at to_s (seconds after the farm started).
struct SilentWindow {
  int device;
  uint32_t from_ms;
  uint32_t to_ms;
  bool dead = false;  // "--dead dev:from_s": silent from then on, for good
};

// One "--answer CH:PERCENT:CODE": that share of the INVITEs reaching farm
// channel CH (1-based, in layout order) gets CODE as its final answer; code
// 0 leaves them unanswered (not even 100 Trying), as a device that lost its
// radio does.
struct ChannelAnswer {
  int channel;
  int percent;
  int code;
};

struct FarmOptions {
  char ini_path[kPathMax] = "";        // read hosts, ports, numbers from here
  char write_ini_path[kPathMax] = "";  // write a matching INI and exit
  int devices = 2;
  int channels_per_device = 8;
  char base_host[kHostMax] = "127.0.1.1";
  char server_host[kHostMax] = "127.0.0.1";  // Tenvarix's [My] IP
  uint16_t server_port = 5060;               // Tenvarix's [My] Port
  char cdr_host[kHostMax] = "";              // empty: server_host
  uint16_t cdr_port = 5020;
  bool send_cdr = true;
  bool one_report_per_call = false;  // only the idle/1 at a call's end is reported
  bool compact_failures = false;     // final answers of 300 and above in compact header names
  uint32_t ring_ms = 0;              // INVITE to 180 Ringing
  uint32_t answer_ms = 0;            // INVITE to the final answer
  uint32_t call_ms = 0;              // 0: wait for the caller's BYE; else hang up after this
  int busy_percent = 0;              // share of calls answered 486 Busy Here
  int fail_percent = 0;              // share of calls answered 503 Service Unavailable
  uint32_t restart_ms = 3000;        // a restarted device reports idle again after this
  uint32_t cdr_retry_ms = 1000;
  int cdr_max_tries = 10;
  int signal_quality = 25;  // the SQ= of every report
  uint32_t max_seconds = 600;
  uint32_t max_calls = 0;     // 0: no limit
  uint16_t control_port = 0;  // 0: no control socket
  // --serve FIRST:LAST: only devices FIRST..LAST (1-based) of the layout, so
  // that several farm processes can share one INI, each polling a part.
  int serve_first = 0;  // 0: every device
  int serve_last = 0;
  // --first-device N: device 1 of the layout carries number N in its CDR id
  // and CIMI, so that two farms beside each other never share a device id.
  int first_device = 1;
  uint32_t idle_sample_ms = 0;  // 0: no sampling of the idle share
  bool verbose = false;
  int schedule_count = 0;
  SilentWindow schedule[kMaxSchedule];
  int answer_rule_count = 0;
  ChannelAnswer answer_rules[kMaxSchedule];
};

// Fills `opt` from argv; false (with the reason on stderr) on a bad option or
// a non-loopback address.
[[nodiscard]] bool parse_options(int argc, char** argv, FarmOptions& opt);
void print_usage();

}  // namespace gwfarm

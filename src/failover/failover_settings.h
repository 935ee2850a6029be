// The [Failover] settings: whether a call whose channel fails is sent on to
// the next channel, on which answers, over how many channels, and after how
// long a silent device counts as failed.
#pragma once

#include <cstdint>

namespace tenvarix::failover {

constexpr int kMaxFailoverCodes = 16;
constexpr char kDefaultFailoverCodes[] = "408,480,500,502,503,504";

struct FailoverSettings {
  bool active = false;
  int codes[kMaxFailoverCodes] = {};
  int code_count = 0;
  int32_t tries = 3;          // channels per call, the first included
  uint32_t no_answer_ms = 0;  // 0: a silent device is waited for
};

// A list of final failure codes (300..699) separated by commas, blanks
// allowed around each; false, with `out`'s codes untouched, for an empty
// list, a code out of range, anything else in it, or more than
// kMaxFailoverCodes codes.
[[nodiscard]] bool parse_failover_codes(const char* text, FailoverSettings& out);
[[nodiscard]] bool is_failover_code(const FailoverSettings& settings, int code);

// Reads [Failover] into `out` (writing each value back) and adds its Set
// view rows; a list of codes that does not parse is logged and the default
// list used. Any thread (a reload reads on its own).
void read_failover_settings(FailoverSettings& out);
// read_failover_settings, then in force.
void load_failover_settings();
// Only the SIP server thread reads them and puts new ones in force (at its
// start, and when a reload hands them over between two datagrams).
const FailoverSettings& failover_settings();
void set_failover_settings(const FailoverSettings& settings);

}  // namespace tenvarix::failover

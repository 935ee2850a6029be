// One parsed CDR report datagram ("[CDR]: " and key=value fields).
//
// Each key is found as a plain substring of the body; the first occurrence
// wins wherever it stands, also inside another field's value. A value runs to
// the first ";", CR, LF or the end of the body and is cut to its member.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::cdr {

constexpr size_t kCdrTextSize = 32;  // 31 characters and the NUL
constexpr size_t kCdrUrlSize = 64;   // 63 characters and the NUL

struct CdrReport {
  uint32_t tsec;  // device clock, seconds since 1970 (hexadecimal in the text)
  int32_t ch;
  int32_t try_count;  // "try="; 0 when absent
  int32_t seq;
  char cimi[kCdrTextSize];
  char omob[kCdrTextSize];
  char imob[kCdrTextSize];
  char iname[kCdrTextSize];
  char iurl[kCdrUrlSize];
  char ourl[kCdrUrlSize];
  char id[kCdrTextSize];
  char state[kCdrTextSize];
};

// Clears the report and reads the four required fields "id=", "ch=", "seq="
// and "tsec=" from body. False when any of them is absent (a field present
// with an empty value counts as present).
[[nodiscard]] bool cdr_read_key_fields(const char* body, CdrReport& report);
// Reads "try=" and the text fields of a new report; absent keys leave their
// members as they are.
void cdr_read_detail_fields(const char* body, CdrReport& report);

}  // namespace tenvarix::cdr

// One CDR report datagram in, its acknowledgement out.
#pragma once

#include <cstddef>

namespace tenvarix::cdr {

constexpr char kCdrPrefix[] = "[CDR]: ";
constexpr size_t kCdrDatagramMax = 2048;  // longer datagrams are dropped whole
constexpr size_t kCdrReplySize = 2048;

// text begins with "[CDR]: " and is NUL-terminated. Parses the report, drops
// a retransmission (same seq as the record's last), applies a new one and
// writes its raw line, then builds the acknowledgement into reply (capacity
// kCdrReplySize). Returns the acknowledgement's length, 0 when nothing is to
// be sent: a required field missing, an empty id, no record left, or a line
// of a new report not written whole (nothing of the report is then kept, and
// the device repeats it).
size_t cdr_handle_datagram(char* reply, const char* text);

}  // namespace tenvarix::cdr

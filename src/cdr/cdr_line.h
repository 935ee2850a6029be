// The CDR line of a closed call: "id=...; ch=...", then the parts whose
// condition holds, in their fixed order.
#pragma once

#include <cstddef>

namespace tenvarix::cdr {

struct CdrRecord;

// The longest line (all texts full) is about 400 characters.
constexpr size_t kCdrLineSize = 1024;

// Builds the line into out (capacity size, cut at size - 1); returns its length.
size_t cdr_format_line(char* out, size_t size, const CdrRecord& record);
// Appends the record's line to the hourly CDR file. Returns 0 when it is on
// file whole (and counted), else the errno of the failed write; a line that
// failed leaves nothing behind.
[[nodiscard]] int cdr_write_line(const CdrRecord& record);

}  // namespace tenvarix::cdr

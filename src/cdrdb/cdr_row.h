// The database row of one CDR line: the line read back into its fields.
//
// The line is "id=...; ch=..." and then the parts whose condition held, each
// "; key=value". A value never holds ";" (the reports cut their values
// there), so "; " separates the parts without any doubt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tenvarix::cdrdb {

// Views into the line given to cdr_row_from_line, which must outlive them.
// An empty view with its flag false is a part the line does not have.
struct CdrRow {
  std::string_view device_id;
  int32_t channel = 0;
  uint32_t start_tsec = 0;  // device seconds since 1970; 0 when no "tStart=" part
  bool has_answer = false;
  int32_t answer_after = 0;  // seconds after the start
  bool has_end = false;
  int32_t end_after = 0;
  std::string_view cimi, direction, iname, iurl, omob, ourl, imob, state;
};

// False when the line does not begin with "id=" and "; ch=".
[[nodiscard]] bool cdr_row_from_line(std::string_view line, CdrRow& row);

// The text as valid UTF-8: unchanged when it already is, else read as
// Latin-1 byte by byte, so that no device text can make the database refuse
// a row for its encoding.
std::string database_text(std::string_view text);

}  // namespace tenvarix::cdrdb

// One line of an hourly CDR file read back into its fields, for the call
// history: the parts "id=%s; ch=%d; ...; state=%s" in the order the CDR
// collector writes them, each present only when it was written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tenvarix::console {

struct CdrLineFields {
  std::string id;
  int32_t ch = 0;
  std::string cimi, dir, iname, iurl, omob, ourl, imob;
  std::optional<uint32_t> t_start;  // device seconds since 1970, as the hex digits say
  std::string t_start_text;         // the date-time text in brackets
  std::optional<int32_t> t_answer;  // seconds from tStart
  std::optional<int32_t> t_end;
  std::string state;

  // The number the call went to and the one it came from: the mobile or
  // the user part of the LAN side's address, by the call's direction.
  std::string called() const;
  std::string calling() const;
};

// False for a line that is no CDR line: one that does not start with "id=",
// has no "; ch=" with a number, or (test entries) anything else. A value
// may hold "; " itself; only "; " followed by the next part's name ends it.
[[nodiscard]] bool parse_cdr_line(std::string_view line, CdrLineFields& out);

}  // namespace tenvarix::console

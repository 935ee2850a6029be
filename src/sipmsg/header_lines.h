// The header lines of a message read one by one, as a peer's parser reads
// them: names match without regard to case, the compact form counts too
// (RFC 3261 7.3.3), values come without the blanks around them. Views point
// into the message, which must outlive them.
#pragma once

#include <string_view>

namespace tenvarix::sipmsg {

// Walks the header lines of a message (after its first line, up to the
// blank line).
class HeaderLines {
 public:
  explicit HeaderLines(const char* text);
  // The value of the next line named `name` or `compact` (empty: none);
  // false at the end.
  bool next(std::string_view name, std::string_view compact, std::string_view& value);

 private:
  std::string_view rest_;
};

// The value of the first line named `name` or `compact`; empty when none.
[[nodiscard]] std::string_view header_line_value(const char* text, std::string_view name, std::string_view compact);

// The text without the blanks (space, tab) at either end.
[[nodiscard]] std::string_view trim_blanks(std::string_view s);

// The Call-ID value and the CSeq method of a message (views into it; empty
// when it has none).
[[nodiscard]] std::string_view message_call_id(const char* text);
[[nodiscard]] std::string_view message_cseq_method(const char* text);

}  // namespace tenvarix::sipmsg

// Header lines whose value is a comma-separated list (Via, Route,
// Record-Route; RFC 3261 7.3.1), found and edited in place. Names match in
// any letter case with white space allowed before the colon; compact forms
// are not known here. Views point into the message, which must outlive them.
#pragma once

#include <cstddef>
#include <string_view>

namespace tenvarix::sipmsg {

// The length of the line's name and colon when the line is a `name` header
// line, else 0.
[[nodiscard]] size_t header_name_length(std::string_view line, std::string_view name);

// The position of the line break in front of the first `name` header line of
// the header section, or npos when the section ends without one (a line past
// the empty line is body text).
[[nodiscard]] size_t first_header_line(std::string_view message, std::string_view name);

// The first value of the first `name` header line, without the blanks
// around it: up to the first comma outside "<...>" and quotes. Empty when
// there is no such line.
[[nodiscard]] std::string_view first_header_value(std::string_view message, std::string_view name);

// Whether the To header (long or compact name) carries a tag: the request
// belongs to a dialog (RFC 3261 12.2).
[[nodiscard]] bool has_to_tag(std::string_view message);

// Copies message into out (capacity size) without `value`, a view into this
// very message: the whole line with the line break before it when the value
// stands alone on it, else the value and the comma (and blanks) after it.
// Returns 1; 0 with out emptied when `value` is not in the message or the
// result does not fit.
[[nodiscard]] int remove_header_value(char* out, size_t size, const char* message, std::string_view value);

}  // namespace tenvarix::sipmsg

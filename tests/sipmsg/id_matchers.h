// Shape checks for drawn identifiers (std::regex trips GCC 12's
// maybe-uninitialized warning under the sanitizer builds).
#pragma once

#include <cstddef>
#include <string_view>

namespace tenvarix::sipmsg {

// True when text is exactly `digits` lower-case hexadecimal digits.
inline bool is_hex_id(std::string_view text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True when text is "z9hG4bK-" followed by 16 lower-case hexadecimal digits.
inline bool is_branch(std::string_view text) {
  constexpr std::string_view kPrefix = "z9hG4bK-";
  return text.starts_with(kPrefix) && is_hex_id(text.substr(kPrefix.size()), 16);
}

}  // namespace tenvarix::sipmsg

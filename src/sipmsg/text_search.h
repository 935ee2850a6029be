// Prefix tests and substring searches over NUL-terminated 8-bit SIP and
// device texts. SIP texts here are scanned in place with exactly the letters
// and letter case that callers give, never parsed into trees.
//
// Every function accepts nullptr for a text and treats it as the empty text.
// None of them allocates or keeps state; all are safe on any thread.
#pragma once

#include <cstddef>

namespace tenvarix::sipmsg {

// Length of prefix when text begins with it, else 0. An empty prefix gives 0,
// so the result can always be used to step over the prefix.
[[nodiscard]] size_t text_prefix_len(const char* text, const char* prefix);

// Length of the texts when they are equal, else 0; two empty texts give 0.
[[nodiscard]] size_t text_equal_len(const char* a, const char* b);

// True when text begins with prefix, comparing ASCII letters case-blind.
// An empty prefix gives true.
[[nodiscard]] bool text_prefix_nocase(const char* text, const char* prefix);

// First occurrence of needle in text; nullptr when either is empty or absent.
[[nodiscard]] const char* find_text(const char* text, const char* needle);

// As find_text, but only start positions on the first line (ended by CR, LF
// or NUL) are tried; a match that starts there may run past the line end.
// nullptr when text is empty or starts with CR or LF.
[[nodiscard]] const char* line_find_text(const char* text, const char* needle);

// First occurrence of c before the end of the first line; nullptr otherwise.
[[nodiscard]] const char* line_find_char(const char* text, char c);

// True when no byte is above 0x80 (0x80 itself counts as plain, 0x81..0xFF
// do not). An empty text is plain.
[[nodiscard]] bool is_plain_text(const char* text);

}  // namespace tenvarix::sipmsg

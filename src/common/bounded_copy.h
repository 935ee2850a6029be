// Bounded copies and formatting into caller buffers.
//
// Every function takes the capacity of its destination, the NUL included (a
// text of at most n characters needs capacity n + 1), and never writes past
// it: a source that does not fit is cut, and the destination is always
// NUL-terminated when it has room for at least the NUL. A capacity of 0
// writes nothing. Sources given as nullptr count as the empty text.
#pragma once

#include <cstddef>

namespace tenvarix::common {

// Copies src into dst (capacity size, so at most size - 1 characters); returns dst.
char* str_copy(char* dst, size_t size, const char* src);
// As str_copy; returns the number of characters copied.
size_t str_copy_len(char* dst, size_t size, const char* src);
// As str_copy; returns the position of the NUL written so that copies can be
// chained (dst itself when size is 0).
char* str_copy_end(char* dst, size_t size, const char* src);

// Copies [begin, end) into dst (capacity size, cut at size - 1) and returns 1.
// Returns 0 without writing when dst is nullptr or size is 0, and 0 with dst
// emptied when end is nullptr or begin is not before end.
int str_copy_range(char* dst, size_t size, const char* begin, const char* end);

// printf-style formatting into dst (capacity size, cut at size - 1). Returns
// the number of characters actually written, which is less than the full
// formatted length when the text was cut.
size_t format_len(char* dst, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// As format_len; returns the position of the NUL written.
char* format_end(char* dst, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Array forms: the capacity is the array's own size.
template <size_t N>
char* str_copy(char (&dst)[N], const char* src) {
  return str_copy(dst, N, src);
}
template <size_t N>
size_t str_copy_len(char (&dst)[N], const char* src) {
  return str_copy_len(dst, N, src);
}

}  // namespace tenvarix::common

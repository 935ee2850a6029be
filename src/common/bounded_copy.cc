#include "common/bounded_copy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tenvarix::common {
namespace {

size_t vformat(char* dst, size_t size, const char* format, va_list args) {
  if (dst == nullptr || size == 0) return 0;
  const int full = std::vsnprintf(dst, size, format, args);
  if (full < 0) {
    dst[0] = '\0';
    return 0;
  }
  const size_t written = static_cast<size_t>(full);
  // vsnprintf returns the uncut length: ten characters into a buffer of 4 give 10, and the 3
  // actually stored are returned.
  return written < size ? written : size - 1;
}

}  // namespace

size_t str_copy_len(char* dst, size_t size, const char* src) {
  if (dst == nullptr || size == 0) return 0;
  // strnlen looks at no more than size - 1 characters of src.
  const size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
  if (n > 0) std::memmove(dst, src, n);  // memmove: callers may copy within one buffer
  dst[n] = '\0';
  return n;
}

char* str_copy(char* dst, size_t size, const char* src) {
  str_copy_len(dst, size, src);
  return dst;
}

char* str_copy_end(char* dst, size_t size, const char* src) { return dst + str_copy_len(dst, size, src); }

int str_copy_range(char* dst, size_t size, const char* begin, const char* end) {
  if (dst == nullptr || size == 0) return 0;
  // Emptied before the range is checked, so a rejected range leaves no old text behind.
  dst[0] = '\0';
  if (begin == nullptr || end == nullptr || begin >= end) return 0;
  size_t n = static_cast<size_t>(end - begin);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, begin, n);
  dst[n] = '\0';
  return 1;
}

size_t format_len(char* dst, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = vformat(dst, size, format, args);
  va_end(args);
  return n;
}

char* format_end(char* dst, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = vformat(dst, size, format, args);
  va_end(args);
  return dst + n;
}

}  // namespace tenvarix::common

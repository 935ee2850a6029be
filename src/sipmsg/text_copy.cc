/*
 * Copies and formats text into caller-owned buffers, cutting what does not fit and ending the
 * result with a NUL. The str_copy family funnels into copy_bounded and the format family into
 * vformat, so the variants differ only in what they return: the length, the start or the new end.
 * The "size" functions take the whole capacity including the NUL, while the "max" ones take a
 * character count and need max + 1 bytes.
 */
#include "sipmsg/text_copy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tenvarix::sipmsg {
namespace {

// Copies at most `limit` characters of src and a NUL; dst has limit + 1 bytes.
size_t copy_bounded(char* dst, size_t limit, const char* src) {
  // strnlen stops at limit, so src needs no NUL when it holds at least limit readable characters.
  const size_t n = src != nullptr ? strnlen(src, limit) : 0;
  if (n > 0) std::memmove(dst, src, n);  // memmove: callers may copy within one buffer
  dst[n] = '\0';
  return n;
}

size_t vformat(char* dst, size_t size, const char* format, va_list args) {
  if (dst == nullptr || size == 0) return 0;
  const int full = std::vsnprintf(dst, size, format, args);
  if (full < 0) {
    dst[0] = '\0';
    return 0;
  }
  const size_t written = static_cast<size_t>(full);
  // vsnprintf returns the uncut length, so it is clamped to what dst holds: 12 characters into
  // size 8 give 7.
  return written < size ? written : size - 1;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t str_copy_len(char* dst, size_t size, const char* src) {
  if (dst == nullptr || size == 0) return 0;
  return copy_bounded(dst, size - 1, src);
}

char* str_copy(char* dst, size_t size, const char* src) {
  str_copy_len(dst, size, src);
  return dst;
}

char* str_copy_end(char* dst, size_t size, const char* src) {
  return dst + str_copy_len(dst, size, src);
}

size_t str_copy_max_len(char* dst, size_t max, const char* src) {
  if (dst == nullptr) return 0;
  return copy_bounded(dst, max, src);
}

char* str_copy_max(char* dst, size_t max, const char* src) {
  str_copy_max_len(dst, max, src);
  return dst;
}

int str_copy_range(char* dst, size_t size, const char* begin, const char* end) {
  if (dst == nullptr || size == 0) return 0;
  dst[0] = '\0';
  if (begin == nullptr || end == nullptr || begin >= end) return 0;
  size_t n = static_cast<size_t>(end - begin);
  // A range that is too long is cut, and the result is still 1; 0 means there was nothing to copy
  // or no buffer.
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

uint32_t hex_value(const char* text) {
  if (text == nullptr) return 0;
  constexpr int kMaxDigits = 8;  // 32 bits
  uint32_t value = 0;
  for (int i = 0; i < kMaxDigits; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) break;
    // Each digit shifts in four bits, so "1aG" gives 0x1a and stops at G.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace tenvarix::sipmsg

/*
 * Compares and searches NUL-terminated text byte by byte, without copying it. The line_ functions
 * stop at the first CR, LF or NUL, and line_find_text tries text_prefix_len at each position
 * before that. Results are pointers into the caller's text or plain lengths, so they stay valid
 * only as long as that text.
 */
#include "sipmsg/text_search.h"

#include <cstring>

namespace tenvarix::sipmsg {
namespace {

bool is_line_end(char c) { return c == '\r' || c == '\n' || c == '\0'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

size_t text_prefix_len(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr || *prefix == '\0') return 0;
  size_t n = 0;
  while (prefix[n] != '\0') {
    if (text[n] != prefix[n]) return 0;  // also stops at text's NUL
    ++n;
  }
  return n;
}

size_t text_equal_len(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  size_t n = 0;
  while (a[n] != '\0' && a[n] == b[n]) ++n;
  // The loop ends at a's NUL or at the first difference, so equal bytes here mean both texts
  // ended: "ab" against "abc" compares NUL with c and gives 0.
  return a[n] == b[n] ? n : 0;
}

bool text_prefix_nocase(const char* text, const char* prefix) {
  if (prefix == nullptr) return true;
  if (text == nullptr) return *prefix == '\0';
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

const char* find_text(const char* text, const char* needle) {
  if (text == nullptr || needle == nullptr || *text == '\0' || *needle == '\0') return nullptr;
  return std::strstr(text, needle);
}

const char* line_find_text(const char* text, const char* needle) {
  if (text == nullptr || needle == nullptr || *needle == '\0') return nullptr;
  for (const char* p = text; !is_line_end(*p); ++p) {
    if (text_prefix_len(p, needle) != 0) return p;
  }
  return nullptr;
}

const char* line_find_char(const char* text, char c) {
  if (text == nullptr) return nullptr;
  for (const char* p = text; !is_line_end(*p); ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

bool is_plain_text(const char* text) {
  if (text == nullptr) return true;
  for (const char* p = text; *p != '\0'; ++p) {
    // Where char is signed, bytes above 0x7F are negative, and without the cast none would exceed
    // 0x80.
    if (static_cast<unsigned char>(*p) > 0x80) return false;
  }
  return true;
}

}  // namespace tenvarix::sipmsg

/*
 * Builds text in a fixed buffer, cutting what does not fit and noting the cut in a flag that stays
 * set until the next clear. Formatted text goes through the plain append, which keeps the NUL at
 * text[len].
 */
#include "datagram.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace gwfarm {

void datagram_clear(Datagram& d) {
  d.len = 0;
  d.cut = false;
  d.text[0] = '\0';
}

void datagram_append(Datagram& d, std::string_view s) {
  size_t room = kDatagramMax - d.len;
  size_t n = s.size() < room ? s.size() : room;
  if (n < s.size()) d.cut = true;
  // An empty view may have no storage at all; memcpy from null is undefined.
  if (n > 0) memcpy(d.text + d.len, s.data(), n);
  d.len += n;
  d.text[d.len] = '\0';
}

void datagram_appendf(Datagram& d, const char* fmt, ...) {
  char piece[kDatagramMax + 1];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(piece, sizeof piece, fmt, args);
  va_end(args);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n);
  // vsnprintf returns the length the whole text would have had, so the cut is noted here; the
  // append sees only the shortened piece.
  if (len > kDatagramMax) {
    len = kDatagramMax;
    d.cut = true;
  }
  datagram_append(d, {piece, len});
}

void copy_cut(char* dest, size_t size, std::string_view s) {
  if (size == 0) return;
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  if (n > 0) memcpy(dest, s.data(), n);
  dest[n] = '\0';
}

}  // namespace gwfarm

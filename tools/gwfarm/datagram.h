// A fixed text buffer for one outgoing datagram. Appends cut at the buffer's
// end and remember that they did; nothing ever writes past it.
#pragma once

#include <cstddef>
#include <string_view>

namespace gwfarm {

// Tenvarix receives at most 2048 bytes per datagram; anything the farm builds
// beyond that would be dropped there, so the farm's own limit is the same.
constexpr size_t kDatagramMax = 2048;

struct Datagram {
  char text[kDatagramMax + 1];  // + NUL, so the text can be printed
  size_t len = 0;
  bool cut = false;
};

void datagram_clear(Datagram& d);
void datagram_append(Datagram& d, std::string_view s);
void datagram_appendf(Datagram& d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline std::string_view datagram_view(const Datagram& d) { return {d.text, d.len}; }

// Copies at most size - 1 bytes of s into dest and terminates it.
void copy_cut(char* dest, size_t size, std::string_view s);

}  // namespace gwfarm

#include "cdrdb/line_file.h"

#include <unistd.h>

#include <cerrno>

namespace tenvarix::cdrdb {

ssize_t pread_all(int fd, char* out, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int64_t last_line_end(int fd, int64_t size) {
  char chunk[4096];
  int64_t end = size;
  while (end > 0) {
    const int64_t from = end > static_cast<int64_t>(sizeof chunk) ? end - static_cast<int64_t>(sizeof chunk) : 0;
    const ssize_t n = pread_all(fd, chunk, static_cast<size_t>(end - from), from);
    if (n <= 0) return 0;
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (chunk[i] == '\n') return from + i + 1;
    }
    end = from;
  }
  return 0;
}

}  // namespace tenvarix::cdrdb

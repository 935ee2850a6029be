// Reading the files of whole LF-ended lines that the export works on (the
// hourly CDR files, an earlier version's spool): a line without its LF is
// one still being written, or torn by a crash, and is never taken.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tenvarix::cdrdb {

// pread until `size` bytes or the end; the count read, -1 on an error.
ssize_t pread_all(int fd, char* out, size_t size, int64_t offset);
// The offset after the last LF in the first `size` bytes; 0 when there is
// none or the file cannot be read.
int64_t last_line_end(int fd, int64_t size);

}  // namespace tenvarix::cdrdb

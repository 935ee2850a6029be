// The hourly CDR (".cdr") and raw (".raw") files in cdr_dir, named after the
// local date and hour of each append. Both go through the one CDR appender, so
// appends from the CDR thread and the user-interface thread never interleave.
#pragma once

#include "common/file_appender.h"

namespace tenvarix::cdr {

// Format into 1024 bytes (cut beyond), append with CR LF unless the text ends
// in LF. The result says whether the line is on file whole; a line that is
// not (a full disk, a file that cannot be opened) leaves nothing behind.
common::AppendResult cdr_append_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
common::AppendResult cdr_append_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends the test entry (the CDR directory, then "123456") to the hourly
// CDR file. Returns 1.
int cdr_write_test_entry();

}  // namespace tenvarix::cdr

/*
 * Wraps the shared CDR appender in two printf-style functions that differ only in the file
 * extension, and writes a test entry through one of them.
 */
#include "cdr/cdr_files.h"

#include <cstdarg>

#include "common/app_paths.h"

namespace tenvarix::cdr {

common::AppendResult cdr_append_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const common::AppendResult result = common::cdr_file_append(".cdr", format, args);
  va_end(args);
  return result;
}

common::AppendResult cdr_append_raw(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const common::AppendResult result = common::cdr_file_append(".raw", format, args);
  va_end(args);
  return result;
}

int cdr_write_test_entry() {
  // Passed as an argument, so a "%" in the directory name is not read as a format.
  cdr_append_line("%s\r\n", common::app_paths().cdr_dir);
  cdr_append_line("123456\r\n");
  return 1;
}

}  // namespace tenvarix::cdr

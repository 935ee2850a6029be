// Append-only text files named after the current local date and hour.
//
// One appender per target; each append opens the file, seeks to its end,
// writes, adds CR LF unless the text ends in LF, and closes it, all under the
// appender's own lock, so lines of two threads never mix.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tenvarix::common {

struct FileAppender {
  std::mutex lock;
  std::atomic<int32_t> enabled{0};  // the [LogFile] switch; unused by the CDR appender
  // Only the CDR appender: [CdrFile] Active and MaxChannel, read and kept.
  std::atomic<int32_t> cdr_active{0};
  std::atomic<int32_t> cdr_max_channel{0};
};

FileAppender& event_log_appender();   // log/log_%04d_%02d%02d_%02d00.txt, when enabled == 1
FileAppender& sip_trace_appender();   // sip/sip_%04d_%02d%02d_%02d00.txt, when enabled == 1
FileAppender& stats_appender();       // cdr/%04d_%02d%02d.stt, when enabled != 0
FileAppender& cdr_file_appender();    // cdr/*.cdr and cdr/*.raw, always

// The one generic append: writes text to dir/name under the appender's lock.
// Returns false when the file could not be opened or written.
bool appender_write(FileAppender& appender, const char* dir, const char* name, const char* text);

// Formats at most 1023 characters (cut beyond) into out of size 1024.
constexpr size_t kFileLineMax = 1024;
int format_file_line(char* out, const char* format, va_list args);

// Channel line to the event log file (verbatim).
void log_file_write(const char* text);
// Whether the event log file is switched on, so that a caller can skip
// building a line that would not be written.
bool log_file_enabled();
// Whether the SIP trace is switched on, so that a caller can skip building an
// entry that would not be written.
bool sip_trace_enabled();
// SIP trace: both return the number of characters written, 0 when off.
int sip_trace_append(const char* format, ...) __attribute__((format(printf, 1, 2)));
int sip_trace_write(const char* text);
// Daily statistics file. Returns the number of characters formatted.
int stats_append(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The hourly CDR (".cdr") and raw (".raw") files in cdr_dir, through the CDR
// appender. Return the number of characters formatted.
int cdr_file_append(const char* extension, const char* format, va_list args);

}  // namespace tenvarix::common

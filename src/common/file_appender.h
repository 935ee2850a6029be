// Append-only text files named after the current local date and hour.
//
// One appender per target; each append opens the file, seeks to its end,
// writes, adds CR LF unless the text ends in LF, and closes it, all under the
// appender's own lock, so lines of two threads never mix. A line that does
// not reach the file whole (a full disk, a file size limit) is taken back:
// the file is cut to its length before, so no fragment is left for the next
// line to be glued onto.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/app_paths.h"
#include "common/held_files.h"

namespace tenvarix::common {

constexpr int32_t kDefaultLogMaxMb = 100;  // [LogFile] MaxMB
constexpr int64_t kBytesPerMb = 1024 * 1024;

struct FileAppender {
  std::mutex lock;
  std::atomic<int32_t> enabled{0};  // the [LogFile] switch; unused by the CDR appender
  // Only the CDR appender: [CdrFile] Active and MaxChannel, read and kept.
  std::atomic<int32_t> cdr_active{0};
  std::atomic<int32_t> cdr_max_channel{0};
  // Only the hourly log files ([LogFile] MaxMB); 0: no bound.
  std::atomic<int32_t> max_mb{0};
  // The file that reached max_mb and got its note; under lock.
  char capped_path[kPathMax] = {};
  // Files kept open between appender_hold_begin and appender_hold_end; under lock.
  HeldFiles held;
};

FileAppender& event_log_appender();  // log/log_%04d_%02d%02d_%02d00.txt, when enabled == 1
FileAppender& sip_trace_appender();  // sip/sip_%04d_%02d%02d_%02d00.txt, when enabled == 1
FileAppender& stats_appender();      // cdr/%04d_%02d%02d.stt, when enabled != 0
FileAppender& cdr_file_appender();   // cdr/*.cdr and cdr/*.raw, always

// What became of one line.
struct AppendResult {
  int error = 0;  // 0: on file whole; else the errno of the step that failed
  char path[kPathMax] = {};
  int64_t start = 0;  // the file's length before the line
  int64_t end = 0;    // and after it; start when nothing stayed
};

// The one generic append: writes text (and CR LF unless it ends in LF) to
// dir/name under the appender's lock. A short write is undone. Past the
// appender's max_mb the line is refused with EFBIG; the first refusal for a
// file writes instead one line saying that the rest of its hour is dropped.
AppendResult appender_append(FileAppender& appender, const char* dir, const char* name, const char* text);
// appender_append, true when the line is on file whole.
bool appender_write(FileAppender& appender, const char* dir, const char* name, const char* text);
// Takes back a line written whole by appender_append, for a caller whose
// next step failed: the file is cut to result.start, provided it still ends
// at result.end (nothing was appended behind the line). True when cut.
[[nodiscard]] bool appender_take_back(FileAppender& appender, const AppendResult& result);

// Between these two, on one thread, that thread's appends through `appender`
// may keep their files open for its next lines (see held_files.h); each line
// is still on file, or taken back, when its append returns. Other threads'
// appends go on as before. For a thread that writes lines in bursts, such as
// one turn of a service loop.
void appender_hold_begin(FileAppender& appender);
// Closes the held files.
void appender_hold_end(FileAppender& appender);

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
// Whether the statistics file is switched on (any value but 0), so that a
// caller can skip the time text of a line that would not be written.
bool stats_enabled();
// Daily statistics file. Returns the number of characters formatted.
int stats_append(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line, formatted as by format_file_line, to the hourly CDR (".cdr") or
// raw (".raw") file in cdr_dir, through the CDR appender.
AppendResult cdr_file_append(const char* extension, const char* format, va_list args);
// The path that an append to the hourly CDR (".cdr") or raw file would go to
// now, cut to `size`.
void cdr_hourly_path(char* out, size_t size, const char* extension);

}  // namespace tenvarix::common

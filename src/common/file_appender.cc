#include "common/file_appender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/app_paths.h"
#include "common/bounded_copy.h"
#include "common/time_text.h"

namespace tenvarix::common {
namespace {

// "sip_2013_1004_1700.txt" and the like: well under this.
constexpr size_t kFileNameMax = 40;

FileAppender g_event_log;
FileAppender g_sip_trace;
FileAppender g_stats;
FileAppender g_cdr_files;

bool switch_is(const FileAppender& appender, int32_t on) {
  return appender.enabled.load(std::memory_order_relaxed) == on;
}

// Writes every part, going on after a short write, so that a failure gives
// the errno of its cause (ENOSPC, EFBIG) rather than a count. 0 when done.
int write_parts(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return 0;
}

bool ends_in_line_feed(const char* text, size_t length) { return length > 0 && text[length - 1] == '\n'; }

// What a line takes on file: the text, and CR LF unless it ends in LF.
size_t line_bytes(const char* text, size_t length) { return ends_in_line_feed(text, length) ? length : length + 2; }

// Nothing better is left to do when even the cut fails: the caller learns
// of the failed line all the same.
void cut_back(int fd, int64_t length) {
  if (ftruncate(fd, length) != 0) return;
}

// The text and, unless it ends in LF, CR LF, in one writev so that lines of
// other processes reading along never see a line end apart from its line.
// A line that does not reach the file whole is cut off again.
int write_line(int fd, const char* text, size_t length, int64_t start) {
  static const char kCrLf[] = "\r\n";
  iovec parts[2] = {{const_cast<char*>(text), length}, {const_cast<char*>(kCrLf), 2}};
  const int count = ends_in_line_feed(text, length) ? 1 : 2;
  const int error = write_parts(fd, parts, count);
  if (error != 0) cut_back(fd, start);
  return error;
}

// The one line a file gets when it reaches [LogFile] MaxMB; after it the
// file takes nothing more, and the next hour's file begins afresh.
int write_cap_note(int fd, int32_t max_mb, int64_t start) {
  char stamp[kTimeTextSize];
  format_log_time_ms(stamp);
  char note[kFileLineMax];
  const size_t length =
      format_len(note, sizeof note, "%s[LogFile] MaxMB=%d reached: the rest of this hour is dropped", stamp, max_mb);
  return write_line(fd, note, length, start);
}

// Under the appender's lock, with the file open at its end.
void append_open(FileAppender& appender, int fd, const char* text, AppendResult& r) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    r.error = errno;
    return;
  }
  r.start = r.end = st.st_size;
  const size_t length = strlen(text);
  const int32_t max_mb = appender.max_mb.load(std::memory_order_relaxed);
  const int64_t max_bytes = static_cast<int64_t>(max_mb) * kBytesPerMb;
  if (max_mb > 0 && r.start + static_cast<int64_t>(line_bytes(text, length)) > max_bytes) {
    // A file already past the bound got its note from an earlier run.
    if (r.start >= max_bytes || write_cap_note(fd, max_mb, r.start) == 0) {
      str_copy(appender.capped_path, r.path);
    }
    r.error = EFBIG;
    return;
  }
  r.error = write_line(fd, text, length, r.start);
  if (r.error == 0) r.end = r.start + static_cast<int64_t>(line_bytes(text, length));
}

// Names carry the local date and hour at the moment of the append, so that a
// new file begins with the first line of each hour without any timer.
void hourly_name(char* name, const char* pattern_prefix, const char* extension) {
  const CalendarTime t = local_calendar_now(nullptr);
  snprintf(name, kFileNameMax, "%s%04d_%02d%02d_%02d00%s", pattern_prefix, t.year, t.month, t.day, t.hour, extension);
}

// Accepts "cdr" as well as ".cdr"; the extension is one of ours, kept short.
void cdr_hourly_name(char* name, const char* extension) {
  char ext[8];
  snprintf(ext, sizeof ext, "%s%s", extension[0] == '.' ? "" : ".", extension);
  hourly_name(name, "", ext);
}

AppendResult append_formatted(FileAppender& appender, const char* dir, const char* name, int* formatted,
                              const char* format, va_list args) {
  char line[kFileLineMax];
  const int n = format_file_line(line, format, args);
  if (formatted != nullptr) *formatted = n;
  return appender_append(appender, dir, name, line);
}

}  // namespace

bool sip_trace_enabled() { return switch_is(g_sip_trace, 1); }

bool log_file_enabled() { return switch_is(g_event_log, 1); }

bool stats_enabled() { return !switch_is(g_stats, 0); }

FileAppender& event_log_appender() { return g_event_log; }
FileAppender& sip_trace_appender() { return g_sip_trace; }
FileAppender& stats_appender() { return g_stats; }
FileAppender& cdr_file_appender() { return g_cdr_files; }

AppendResult appender_append(FileAppender& appender, const char* dir, const char* name, const char* text) {
  AppendResult r;
  path_join(r.path, sizeof r.path, dir, name);
  std::lock_guard<std::mutex> hold(appender.lock);
  // A file that reached its bound is not even opened again: a flood then
  // costs a compare per line.
  if (appender.max_mb.load(std::memory_order_relaxed) > 0 && strcmp(appender.capped_path, r.path) == 0) {
    r.error = EFBIG;
    return r;
  }
  int fd = held_fd(appender.held, r.path);
  if (fd >= 0) {
    append_open(appender, fd, text, r);
    return r;
  }
  fd = open(r.path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  append_open(appender, fd, text, r);
  if (hold_if_safe(appender.held, r.path, fd)) return r;
  if (close(fd) != 0 && r.error == 0) {
    // Some file systems report a failed write only at the close.
    r.error = errno;
    if (truncate(r.path, r.start) != 0) r.error = errno;
    r.end = r.start;
  }
  return r;
}

void appender_hold_begin(FileAppender& appender) {
  std::lock_guard<std::mutex> hold(appender.lock);
  release_held(appender.held);  // a hold left open by an earlier owner
  appender.held.owner = std::this_thread::get_id();
}

void appender_hold_end(FileAppender& appender) {
  std::lock_guard<std::mutex> hold(appender.lock);
  if (held_by_this_thread(appender.held)) release_held(appender.held);
}

bool appender_write(FileAppender& appender, const char* dir, const char* name, const char* text) {
  return appender_append(appender, dir, name, text).error == 0;
}

bool appender_take_back(FileAppender& appender, const AppendResult& result) {
  if (result.error != 0 || result.end <= result.start) return false;
  std::lock_guard<std::mutex> hold(appender.lock);
  const int fd = open(result.path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool cut = fstat(fd, &st) == 0 && st.st_size == result.end && ftruncate(fd, result.start) == 0;
  close(fd);
  return cut;
}

int format_file_line(char* out, const char* format, va_list args) {
  const int n = vsnprintf(out, kFileLineMax, format, args);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return n < static_cast<int>(kFileLineMax) ? n : static_cast<int>(kFileLineMax) - 1;
}

void log_file_write(const char* text) {
  if (!log_file_enabled()) return;
  char name[kFileNameMax];
  hourly_name(name, "log_", ".txt");
  appender_write(g_event_log, app_paths().log_dir, name, text);
}

int sip_trace_append(const char* format, ...) {
  if (!sip_trace_enabled()) return 0;
  char name[kFileNameMax];
  hourly_name(name, "sip_", ".txt");
  va_list args;
  va_start(args, format);
  int n = 0;
  append_formatted(g_sip_trace, app_paths().sip_dir, name, &n, format, args);
  va_end(args);
  return n;
}

int sip_trace_write(const char* text) {
  if (!sip_trace_enabled()) return 0;
  char name[kFileNameMax];
  hourly_name(name, "sip_", ".txt");
  appender_write(g_sip_trace, app_paths().sip_dir, name, text);
  return static_cast<int>(strlen(text));
}

int stats_append(const char* format, ...) {
  if (!stats_enabled()) return 0;
  const CalendarTime t = local_calendar_now(nullptr);
  char name[kFileNameMax];
  snprintf(name, sizeof name, "%04d_%02d%02d.stt", t.year, t.month, t.day);
  va_list args;
  va_start(args, format);
  int n = 0;
  append_formatted(g_stats, app_paths().cdr_dir, name, &n, format, args);
  va_end(args);
  return n;
}

AppendResult cdr_file_append(const char* extension, const char* format, va_list args) {
  char name[kFileNameMax];
  cdr_hourly_name(name, extension);
  return append_formatted(g_cdr_files, app_paths().cdr_dir, name, nullptr, format, args);
}

void cdr_hourly_path(char* out, size_t size, const char* extension) {
  char name[kFileNameMax];
  cdr_hourly_name(name, extension);
  path_join(out, size, app_paths().cdr_dir, name);
}

}  // namespace tenvarix::common

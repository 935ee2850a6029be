#include "common/file_appender.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/app_paths.h"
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

// The text and, unless it ends in LF, CR LF, in one writev so that an append
// that reaches the disk at all reaches it whole.
bool write_line(int fd, const char* text, size_t length) {
  static const char kCrLf[] = "\r\n";
  iovec parts[2] = {{const_cast<char*>(text), length}, {const_cast<char*>(kCrLf), 2}};
  const int count = length > 0 && text[length - 1] == '\n' ? 1 : 2;
  size_t total = length + (count == 2 ? 2 : 0);
  ssize_t n;
  do {
    n = writev(fd, parts, count);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(total);
}

// Names carry the local date and hour at the moment of the append, so that a
// new file begins with the first line of each hour without any timer.
void hourly_name(char* name, const char* pattern_prefix, const char* extension) {
  const CalendarTime t = local_calendar_now(nullptr);
  snprintf(name, kFileNameMax, "%s%04d_%02d%02d_%02d00%s", pattern_prefix, t.year, t.month, t.day,
           t.hour, extension);
}

int append_formatted(FileAppender& appender, const char* dir, const char* name, const char* format,
                     va_list args) {
  char line[kFileLineMax];
  const int n = format_file_line(line, format, args);
  appender_write(appender, dir, name, line);
  return n;
}

}  // namespace

bool sip_trace_enabled() { return switch_is(g_sip_trace, 1); }

bool log_file_enabled() { return switch_is(g_event_log, 1); }

FileAppender& event_log_appender() { return g_event_log; }
FileAppender& sip_trace_appender() { return g_sip_trace; }
FileAppender& stats_appender() { return g_stats; }
FileAppender& cdr_file_appender() { return g_cdr_files; }

bool appender_write(FileAppender& appender, const char* dir, const char* name, const char* text) {
  char path[kPathMax];
  path_join(path, sizeof path, dir, name);
  const size_t length = strlen(text);
  std::lock_guard<std::mutex> hold(appender.lock);
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write_line(fd, text, length);
  return close(fd) == 0 && ok;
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
  const int n = append_formatted(g_sip_trace, app_paths().sip_dir, name, format, args);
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
  if (switch_is(g_stats, 0)) return 0;
  const CalendarTime t = local_calendar_now(nullptr);
  char name[kFileNameMax];
  snprintf(name, sizeof name, "%04d_%02d%02d.stt", t.year, t.month, t.day);
  va_list args;
  va_start(args, format);
  const int n = append_formatted(g_stats, app_paths().cdr_dir, name, format, args);
  va_end(args);
  return n;
}

int cdr_file_append(const char* extension, const char* format, va_list args) {
  char ext[8];
  // Accepts "cdr" as well as ".cdr"; the extension is one of ours, kept short.
  snprintf(ext, sizeof ext, "%s%s", extension[0] == '.' ? "" : ".", extension);
  char name[kFileNameMax];
  hourly_name(name, "", ext);
  return append_formatted(g_cdr_files, app_paths().cdr_dir, name, format, args);
}

}  // namespace tenvarix::common

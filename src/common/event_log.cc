#include "common/event_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/app_paths.h"
#include "common/config_store.h"
#include "common/event_output.h"
#include "common/file_appender.h"
#include "common/ini_repeats_log.h"
#include "common/time_text.h"
#include "common/views.h"

namespace tenvarix::common {
namespace {

constexpr size_t kEventTextSize = 256;  // a message holds at most 255 characters
constexpr size_t kIntTextSize = 12;     // "%d" of a 32-bit integer and the NUL

// Messages carry text from the network (a peer's datagram, a header value).
// In the standard-output copy, which a journal reads one line per event, a
// control character becomes a blank, so that no peer can forge or split a
// line; a trailing line end of a message goes the same way.
void blank_control_characters(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) text[i] = ' ';
  }
}

// Each line goes out whole (event_output_line), so that lines of several
// threads never interleave.
void print_line(const char* time_text, const char* message) {
  char line[kTimeTextSize + kEventTextSize + 2];
  const int n = snprintf(line, sizeof line, "%s %s\n", time_text, message);
  if (n <= 0) return;
  size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  blank_control_characters(line, length - 1);
  line[length - 1] = '\n';
  event_output_line(line, length);
}

constexpr int kSetColumns = 3;

thread_local SetRows* t_capture = nullptr;

void add_set_row(const char* label, const char* item, const char* data) {
  if (t_capture != nullptr) {
    t_capture->push_back({label != nullptr ? label : "", item != nullptr ? item : "", data != nullptr ? data : ""});
    return;
  }
  const char* cells[kSetColumns] = {label, item, data};
  view_add_row(ViewId::kSet, cells, kSetColumns);
}

SetRowBlock splice_set_rows(uint64_t first_serial, size_t old_count, const SetRows& rows) {
  std::vector<const char*> texts;
  texts.reserve(rows.size() * kSetColumns);
  for (const auto& row : rows) {
    for (const std::string& cell : row) texts.push_back(cell.c_str());
  }
  const uint64_t first =
      view_splice_rows(ViewId::kSet, first_serial, old_count, texts.data(), kSetColumns, rows.size());
  return {first, rows.size()};
}

void read_switch(const char* section, const char* key, std::atomic<int32_t>& target) {
  int32_t value = 0;
  config_read_int(section, key, value);
  target.store(value, std::memory_order_relaxed);
}

// [LogFile] MaxMB bounds each hourly log file (log/, sip/); the CDR files
// are not bounded, since a refused CDR line is a refused report.
void read_log_max_mb() {
  int32_t max_mb = kDefaultLogMaxMb;
  config_read_int("LogFile", "MaxMB", max_mb);
  if (max_mb < 1) max_mb = kDefaultLogMaxMb;
  event_log_appender().max_mb.store(max_mb, std::memory_order_relaxed);
  sip_trace_appender().max_mb.store(max_mb, std::memory_order_relaxed);
  set_view_add_int("[LogFile]", "MaxMB", max_mb);
  set_view_add_item("", "");
}

}  // namespace

void log_event(const char* format, ...) {
  char time_text[kTimeTextSize];
  format_log_time(time_text);
  char message[kEventTextSize];
  va_list args;
  va_start(args, format);
  if (vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  va_end(args);
  const char* cells[4] = {"", time_text, message, ""};
  view_add_row(ViewId::kLog, cells, 4);
  print_line(time_text, message);
}

void set_view_add(const char* label, const char* item, const char* data) { add_set_row(label, item, data); }

void set_view_add_int(const char* label, const char* item, int32_t value) {
  char text[kIntTextSize];
  snprintf(text, sizeof text, "%d", value);
  add_set_row(label, item, text);
}

void set_view_add_item(const char* item, const char* data) { add_set_row("", item, data); }

void set_view_add_item_int(const char* item, int32_t value) { set_view_add_int("", item, value); }

void set_view_capture(SetRows* rows) { t_capture = rows; }

SetRowBlock set_view_place(const SetRows& rows) { return splice_set_rows(view_end_serial(ViewId::kSet), 0, rows); }

SetRowBlock set_view_replace(const SetRowBlock& old, const SetRows& rows) {
  return splice_set_rows(old.first_serial, old.count, rows);
}

const char* read_log_settings(WindowPlacement* window) {
  config_bind(app_paths().ini_path);
  if (window != nullptr) load_window_placement(*window);
  read_switch("LogFile", "event", event_log_appender().enabled);
  read_switch("LogFile", "sip", sip_trace_appender().enabled);
  read_switch("LogFile", "Statistics", stats_appender().enabled);
  read_log_max_mb();
  read_switch("CdrFile", "Active", cdr_file_appender().cdr_active);
  read_switch("CdrFile", "MaxChannel", cdr_file_appender().cdr_max_channel);
  // Once the event log file is switched on, so that the lines reach it too.
  log_config_repeats();
  return app_paths().ini_path;
}

}  // namespace tenvarix::common

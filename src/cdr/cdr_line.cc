#include "cdr/cdr_line.h"

#include "cdr/cdr_files.h"
#include "cdr/cdr_record.h"
#include "cdrdb/cdrdb_export.h"
#include "common/bounded_copy.h"
#include "common/metrics.h"
#include "common/time_text.h"

namespace tenvarix::cdr {
namespace {

// Differences of device seconds are signed 32-bit: a negative one reads "+-5".
int32_t since_start(uint32_t t, uint32_t start) { return static_cast<int32_t>(t - start); }

}  // namespace

// Room for nothing, not even the NUL, returns before out is touched. With start 1000, an answer at
// 1012 and an end at 1100 give "tAnswer=+12" and "tEnd=+100"; an unanswered call has no "tAnswer"
// part.
size_t cdr_format_line(char* out, size_t size, const CdrRecord& r) {
  if (size == 0) return 0;
  char* const end = out + size;
  char* p = common::format_end(out, size, "id=%s; ch=%d", r.id, r.ch);
  if (r.cimi[0] != '\0') p = common::format_end(p, end - p, "; cimi=%s", r.cimi);
  if (r.dir == 'L') {
    p = common::format_end(p, end - p, "; dir=%s", "L2M");
    if (r.lan_caller_name[0] != '\0') p = common::format_end(p, end - p, "; iname=%s", r.lan_caller_name);
    if (r.lan_caller_url[0] != '\0') p = common::format_end(p, end - p, "; iurl=%s", r.lan_caller_url);
    if (r.dialled_mobile[0] != '\0') p = common::format_end(p, end - p, "; omob=%s", r.dialled_mobile);
  }
  if (r.dir == 'M') {
    p = common::format_end(p, end - p, "; dir=%s", "M2L");
    if (r.lan_called_url[0] != '\0') p = common::format_end(p, end - p, "; ourl=%s", r.lan_called_url);
    if (r.calling_mobile[0] != '\0') p = common::format_end(p, end - p, "; imob=%s", r.calling_mobile);
  }
  if (r.start_time != 0) {
    char when[common::kTimeTextSize];
    p = common::format_end(p, end - p, "; tStart=%08x(%s)", r.start_time,
                           common::format_epoch_time(when, r.start_time));
  }
  if (r.answer_time != 0) {
    p = common::format_end(p, end - p, "; tAnswer=+%d", since_start(r.answer_time, r.start_time));
  }
  // With a start time of 0 there is no "tStart" part, and the offset is then the whole end time.
  if (r.end_time != 0) p = common::format_end(p, end - p, "; tEnd=+%d", since_start(r.end_time, r.start_time));
  if (r.state[0] != '\0') p = common::format_end(p, end - p, "; state=%s", r.state);
  return static_cast<size_t>(p - out);
}

int cdr_write_line(const CdrRecord& record) {
  char line[kCdrLineSize];
  cdr_format_line(line, sizeof line, record);
  const int error = cdr_append_line("%s", line).error;
  if (error != 0) return error;
  common::metrics_count(common::Counter::kCdrLines);
  // The export reads the line from the file, the record of truth.
  cdrdb::cdrdb_export_wake();
  return 0;
}

}  // namespace tenvarix::cdr

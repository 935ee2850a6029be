#include "cdr/cdr_line.h"

#include "cdr/cdr_files.h"
#include "cdr/cdr_table.h"
#include "common/bounded_copy.h"
#include "common/metrics.h"
#include "common/time_text.h"

namespace tenvarix::cdr {
namespace {

// Differences of device seconds are signed 32-bit: a negative one reads "+-5".
int32_t since_start(uint32_t t, uint32_t start) { return static_cast<int32_t>(t - start); }

}  // namespace

size_t cdr_format_line(char* out, size_t size, const CdrRecord& r) {
  if (size == 0) return 0;
  char* const end = out + size;
  char* p = common::format_end(out, size, "id=%s; ch=%d", r.id, r.ch);
  if (r.cimi[0] != '\0') p = common::format_end(p, end - p, "; cimi=%s", r.cimi);
  if (r.dir == 'L') {
    p = common::format_end(p, end - p, "; dir=%s", "L2M");
    if (r.iname[0] != '\0') p = common::format_end(p, end - p, "; iname=%s", r.iname);
    if (r.iurl[0] != '\0') p = common::format_end(p, end - p, "; iurl=%s", r.iurl);
    if (r.omob[0] != '\0') p = common::format_end(p, end - p, "; omob=%s", r.omob);
  }
  if (r.dir == 'M') {
    p = common::format_end(p, end - p, "; dir=%s", "M2L");
    if (r.ourl[0] != '\0') p = common::format_end(p, end - p, "; ourl=%s", r.ourl);
    if (r.imob[0] != '\0') p = common::format_end(p, end - p, "; imob=%s", r.imob);
  }
  if (r.tStart != 0) {
    char when[common::kTimeTextSize];
    p = common::format_end(p, end - p, "; tStart=%08x(%s)", r.tStart,
                           common::format_epoch_time(when, r.tStart));
  }
  if (r.tAnswer != 0) {
    p = common::format_end(p, end - p, "; tAnswer=+%d", since_start(r.tAnswer, r.tStart));
  }
  if (r.tEnd != 0) p = common::format_end(p, end - p, "; tEnd=+%d", since_start(r.tEnd, r.tStart));
  if (r.state[0] != '\0') p = common::format_end(p, end - p, "; state=%s", r.state);
  return static_cast<size_t>(p - out);
}

void cdr_write_line(const CdrRecord& record) {
  char line[kCdrLineSize];
  cdr_format_line(line, sizeof line, record);
  cdr_append_line("%s", line);
  common::metrics_count(common::Counter::kCdrLines);
}

}  // namespace tenvarix::cdr

#include "cdr/cdr_datagram.h"

#include "cdr/cdr_files.h"
#include "cdr/cdr_table.h"
#include "common/bounded_copy.h"

namespace tenvarix::cdr {

size_t cdr_handle_datagram(char* reply, const char* text) {
  const char* body = text + sizeof kCdrPrefix - 1;
  CdrReport report;
  if (!cdr_read_key_fields(body, report)) return 0;
  // A report with an empty id would act on a record that stays free; its seq
  // would then be taken for the last seq of the next pair that claims it and
  // could swallow that pair's first report.
  if (report.id[0] == '\0') return 0;
  const int index = cdr_find_record(report);
  if (index < 0) return 0;

  const bool is_new = report.seq != cdr_record(index).seq;
  if (is_new) {
    cdr_append_raw("[%d]: %s", index, body);
    cdr_read_detail_fields(body, report);
    cdr_apply_report(report, index);
  }

  char* const end = reply + kCdrReplySize;
  // Two blanks between the colon and "id": the devices expect the prefix
  // verbatim, then " id=".
  char* p = common::format_end(reply, kCdrReplySize, "%s id=%s; ch=%d; seq=%d", kCdrPrefix,
                               report.id, report.ch, report.seq);
  if (is_new && report.try_count > 1) {
    p = common::format_end(p, end - p, "; ntry=%d", report.try_count);
  }
  p = common::format_end(p, end - p, "; status=ACK\r\n");
  return static_cast<size_t>(p - reply);
}

}  // namespace tenvarix::cdr

#include "cdr/cdr_datagram.h"

#include "cdr/cdr_files.h"
#include "cdr/cdr_table.h"
#include "cdr/cdr_write_fail.h"
#include "common/bounded_copy.h"

namespace tenvarix::cdr {
namespace {

// A new report is kept whole or not at all: its raw line, then the table,
// which writes a closing report's CDR line. When that line fails, the raw
// line is taken back, so that the device's repetition (the report goes
// unacknowledged) writes both once. Returns 0 or the errno of the failure.
int keep_report(const char* body, CdrReport& report, int index) {
  const common::AppendResult raw = cdr_append_raw("[%d]: %s", index, body);
  if (raw.error != 0) return raw.error;
  cdr_read_detail_fields(body, report);
  const int error = cdr_apply_report(report, index);
  if (error != 0) {
    // Should the raw line not come off again, the repetition adds a second
    // copy of it: a doubled raw line rather than a lost report.
    [[maybe_unused]] const bool taken_back = common::appender_take_back(common::cdr_file_appender(), raw);
  }
  return error;
}

}  // namespace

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

  const bool is_new = !cdr_is_repetition(report, index);
  if (is_new) {
    const int error = keep_report(body, report, index);
    cdr_note_write(error);
    if (error != 0) return 0;
  }

  char* const end = reply + kCdrReplySize;
  // Two blanks between the colon and "id": the devices expect the prefix
  // verbatim, then " id=".
  char* p =
      common::format_end(reply, kCdrReplySize, "%s id=%s; ch=%d; seq=%d", kCdrPrefix, report.id, report.ch, report.seq);
  if (is_new && report.try_count > 1) {
    p = common::format_end(p, end - p, "; ntry=%d", report.try_count);
  }
  p = common::format_end(p, end - p, "; status=ACK\r\n");
  return static_cast<size_t>(p - reply);
}

}  // namespace tenvarix::cdr

#include "cdr/cdr_event_row.h"

#include "cdr/cdr_record.h"
#include "common/bounded_copy.h"
#include "common/time_text.h"
#include "common/views.h"

namespace tenvarix::cdr {
namespace {

// "\"" + 31-character name + "\" " + 63-character URL and the NUL.
constexpr size_t kLanCellSize = 100;
// Holds the longest offset, "+-2147483648": 12 characters and the NUL.
constexpr size_t kNumberCellSize = 16;

void set_cell(int index, int column, const char* text) {
  common::view_set_cell(common::ViewId::kEvent, index, column, text);
}

void set_if_text(int index, int column, const char* text) {
  if (text[0] != '\0') set_cell(index, column, text);
}

void set_offset(int index, int column, uint32_t t, uint32_t start) {
  // Zero means no time yet. Otherwise a start of 1000 and a t of 1005 show as "+5".
  if (t == 0) return;
  char text[kNumberCellSize];
  common::format_len(text, sizeof text, "+%d", static_cast<int32_t>(t - start));
  set_cell(index, column, text);
}

}  // namespace

void cdr_show_row(const CdrRecord& r, int index) {
  set_cell(index, kEventColId, r.id);
  char ch[kNumberCellSize];
  common::format_len(ch, sizeof ch, "%d", r.ch);
  set_cell(index, kEventColCh, ch);
  set_if_text(index, kEventColCimi, r.cimi);
  if (r.dir == 'L') {
    set_cell(index, kEventColDir, ">");
    char lan[kLanCellSize] = {};
    char* p = lan;
    if (r.lan_caller_name[0] != '\0') p = common::format_end(lan, sizeof lan, "\"%s\" ", r.lan_caller_name);
    // p stands behind the quoted name, or at the start of lan when there is no name, and the room
    // passed shrinks to match.
    common::str_copy(p, lan + sizeof lan - p, r.lan_caller_url);
    set_if_text(index, kEventColLan, lan);
    set_if_text(index, kEventColMobile, r.dialled_mobile);
  }
  if (r.dir == 'M') {
    set_cell(index, kEventColDir, "<");
    set_if_text(index, kEventColLan, r.lan_called_url);
    set_if_text(index, kEventColMobile, r.calling_mobile);
  }
  if (r.start_time != 0) {
    char when[common::kTimeTextSize];
    set_cell(index, kEventColStart, common::format_epoch_time(when, r.start_time));
  }
  set_offset(index, kEventColAnswer, r.answer_time, r.start_time);
  set_offset(index, kEventColEnd, r.end_time, r.start_time);
  set_if_text(index, kEventColState, r.state);
}

void cdr_clear_row(int index) {
  for (int column : {kEventColCimi, kEventColLan, kEventColDir, kEventColMobile, kEventColAnswer, kEventColEnd}) {
    set_cell(index, column, "");
  }
}

}  // namespace tenvarix::cdr

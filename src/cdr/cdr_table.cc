#include "cdr/cdr_table.h"

#include <climits>
#include <cstring>

#include "cdr/cdr_event_row.h"
#include "cdr/cdr_line.h"
#include "channels/channel_table.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/views.h"

namespace tenvarix::cdr {
namespace {

CdrRecord g_table[kCdrRecords];
// The tick of each record's last applied report, for the repeat window.
uint32_t g_last_report_ms[kCdrRecords];
constexpr int kEventCells = kEventColState + 1;  // "remark" is never written

enum class StateAction { kNone, kOpenFromLan, kOpenFromMobile, kAnswer, kEnd, kClose };

struct StateName {
  const char* name;
  StateAction action;
};

// Names outside this table ("WaitLanDial", "Idle", "StandBy", ...) only
// replace the stored state.
constexpr StateName kStateNames[] = {
    {"LanCallin", StateAction::kOpenFromLan},
    {"LanRing", StateAction::kOpenFromLan},
    {"MobileCallin", StateAction::kOpenFromMobile},
    {"MobileRing", StateAction::kOpenFromMobile},
    {"MobileListen", StateAction::kAnswer},
    {"LanListen", StateAction::kAnswer},
    {"MobileEnd", StateAction::kEnd},
    {"LanEnd", StateAction::kEnd},
    {"Ending", StateAction::kClose},
    {"Initing", StateAction::kClose},
    {"Booting", StateAction::kClose},
    {"Reset", StateAction::kClose},
    {"OFF", StateAction::kClose},
};

StateAction state_action(const char* state) {
  for (const StateName& entry : kStateNames) {
    if (std::strcmp(state, entry.name) == 0) return entry.action;
  }
  return StateAction::kNone;
}

// A new call drops whatever the record held about the previous one, also an
// open call that was never closed (it gets no line).
void open_call(CdrRecord& record, const CdrReport& report, int index, char dir) {
  cdr_clear_row(index);
  const int32_t ch = record.ch;
  char id[kCdrTextSize];
  std::memcpy(id, record.id, sizeof id);
  record = CdrRecord{};
  record.ch = ch;
  std::memcpy(record.id, id, sizeof id);
  record.start_time = report.tsec;
  record.dir = dir;
  record.pending = 'Y';
}

template <size_t N>
void copy_if_set(char (&member)[N], const char (&value)[N]) {
  if (value[0] != '\0') common::str_copy(member, value);
}

bool holds_pair(const CdrRecord& record, const CdrReport& report) {
  return record.ch == report.ch && record.id[0] != '\0' && std::strcmp(record.id, report.id) == 0;
}

constexpr size_t kRowNumberSize = 12;  // "%3d" of a 32-bit number and the NUL

// Row n shows record n - 1, numbered right-aligned in three places.
char* row_number(char (&out)[kRowNumberSize], int index) {
  common::format_len(out, sizeof out, "%3d", index + 1);
  return out;
}

// The row shows its number and nothing else, as after a reset. Records are
// claimed in order, so a row beyond the view's end is the next one.
void number_row(int index) {
  char number[kRowNumberSize];
  const char* cells[kEventCells] = {row_number(number, index), "", "", "", "", "", "", "", "", "", ""};
  common::view_put_row(common::ViewId::kEvent, index, cells, kEventCells);
}

// Ages past the 32-bit tick's half range read as negative: they are old.
int32_t age_ms(uint32_t now, int index) {
  const int32_t age = common::tick_diff(now, g_last_report_ms[index]);
  return age < 0 ? INT32_MAX : age;
}

int oldest_ended_record(int room) {
  const uint32_t now = common::tick_ms();
  int oldest = -1;
  int32_t oldest_age = kCdrRepeatWindowMs;
  for (int i = 0; i < room; ++i) {
    // An open call's line is still to be written.
    if (g_table[i].pending == 'Y') continue;
    const int32_t age = age_ms(now, i);
    if (age > oldest_age) {
      oldest = i;
      oldest_age = age;
    }
  }
  return oldest;
}

}  // namespace

CdrRecord& cdr_record(int index) { return g_table[index]; }

int cdr_table_room() {
  const int channels = channels::channel_count();
  if (channels < kCdrMinRecords) return kCdrMinRecords;
  return channels < kCdrRecords ? channels : kCdrRecords;
}

void cdr_reset_table() {
  for (int i = 0; i < kCdrRecords; ++i) {
    g_table[i] = CdrRecord{};
    g_last_report_ms[i] = 0;
  }
  for (int i = 0; i < kCdrMinRecords; ++i) {
    char number[kRowNumberSize];
    row_number(number, i);
    if (common::view_row_count(common::ViewId::kEvent) <= i) {
      const char* cells[] = {number};
      common::view_add_row(common::ViewId::kEvent, cells, 1);
    } else {
      common::view_set_cell(common::ViewId::kEvent, i, kEventColNumber, number);
    }
  }
  const int rows = common::view_row_count(common::ViewId::kEvent);
  for (int i = kCdrMinRecords; i < rows && i < kCdrRecords; ++i) number_row(i);
}

int cdr_find_record(const CdrReport& report) {
  const int room = cdr_table_room();
  for (int i = 0; i < room; ++i) {
    const CdrRecord& record = g_table[i];
    if (record.id[0] == '\0') return i;
    if (holds_pair(record, report)) return i;
  }
  return oldest_ended_record(room);
}

bool cdr_is_repetition(const CdrReport& report, int index) {
  const CdrRecord& record = g_table[index];
  return report.seq == (holds_pair(record, report) ? record.seq : 0);
}

int cdr_advance_state(CdrRecord& record, const CdrReport& report, int index) {
  const char* stored = report.state;
  switch (state_action(report.state)) {
    case StateAction::kOpenFromLan:
      open_call(record, report, index, 'L');
      stored = "LanCallin";
      break;
    case StateAction::kOpenFromMobile:
      open_call(record, report, index, 'M');
      stored = "MobileCallin";
      break;
    case StateAction::kAnswer:
      record.answer_time = report.tsec;
      break;
    case StateAction::kEnd:
      record.end_time = report.tsec;
      break;
    case StateAction::kClose:
      // The line is written before the closing state and the closing
      // report's own texts reach the record.
      if (record.pending == 'Y') {
        const int error = cdr_write_line(record);
        if (error != 0) return error;
      }
      record.pending = 'N';
      break;
    case StateAction::kNone:
      break;
  }
  common::str_copy(record.state, stored);
  return 0;
}

int cdr_apply_report(const CdrReport& report, int index) {
  // On a copy, so that a report whose CDR line fails leaves the record as it
  // was: its device repeats it, and the repetition must find the call open.
  CdrRecord record = g_table[index];
  if (!holds_pair(record, report)) {
    // A free record, or an ended one another pair held: it starts empty.
    // Nothing can fail for it, since no call is open in it.
    record = CdrRecord{};
    common::str_copy(record.id, report.id);
    record.ch = report.ch;
    number_row(index);
  }
  const int error = cdr_advance_state(record, report, index);
  if (error != 0) return error;
  copy_if_set(record.cimi, report.cimi);
  copy_if_set(record.dialled_mobile, report.omob);
  copy_if_set(record.calling_mobile, report.imob);
  copy_if_set(record.lan_caller_name, report.iname);
  copy_if_set(record.lan_caller_url, report.iurl);
  copy_if_set(record.lan_called_url, report.ourl);
  record.seq = report.seq;
  g_table[index] = record;
  g_last_report_ms[index] = common::tick_ms();
  cdr_show_row(record, index);
  return 0;
}

}  // namespace tenvarix::cdr

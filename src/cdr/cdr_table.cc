#include "cdr/cdr_table.h"

#include <cstdio>
#include <cstring>

#include "cdr/cdr_event_row.h"
#include "cdr/cdr_line.h"
#include "common/bounded_copy.h"
#include "common/views.h"

namespace tenvarix::cdr {
namespace {

CdrRecord g_table[kCdrRecords];

enum class StateAction { kNone, kOpenFromLan, kOpenFromMobile, kAnswer, kEnd, kClose };

struct StateName {
  const char* name;
  StateAction action;
};

// Names outside this table ("WaitLanDial", "Idle", "StandBy", ...) only
// replace the stored state.
constexpr StateName kStateNames[] = {
    {"LanCallin", StateAction::kOpenFromLan},    {"LanRing", StateAction::kOpenFromLan},
    {"MobileCallin", StateAction::kOpenFromMobile}, {"MobileRing", StateAction::kOpenFromMobile},
    {"MobileListen", StateAction::kAnswer},      {"LanListen", StateAction::kAnswer},
    {"MobileEnd", StateAction::kEnd},            {"LanEnd", StateAction::kEnd},
    {"Ending", StateAction::kClose},             {"Initing", StateAction::kClose},
    {"Booting", StateAction::kClose},            {"Reset", StateAction::kClose},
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

}  // namespace

CdrRecord& cdr_record(int index) { return g_table[index]; }

void cdr_reset_table() {
  for (int i = 0; i < kCdrRecords; ++i) {
    g_table[i] = CdrRecord{};
    char number[8];
    std::snprintf(number, sizeof number, "%3d", i + 1);
    if (common::view_row_count(common::ViewId::kEvent) <= i) {
      const char* cells[] = {number};
      common::view_add_row(common::ViewId::kEvent, cells, 1);
    } else {
      common::view_set_cell(common::ViewId::kEvent, i, kEventColNumber, number);
    }
  }
}

int cdr_find_record(const CdrReport& report) {
  for (int i = 0; i < kCdrRecords; ++i) {
    const CdrRecord& record = g_table[i];
    if (record.id[0] == '\0') return i;
    if (std::strcmp(record.id, report.id) == 0 && record.ch == report.ch) return i;
  }
  return -1;
}

void cdr_advance_state(CdrRecord& record, const CdrReport& report, int index) {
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
      if (record.pending == 'Y') cdr_write_line(record);
      record.pending = 'N';
      break;
    case StateAction::kNone:
      break;
  }
  common::str_copy(record.state, stored);
}

void cdr_apply_report(const CdrReport& report, int index) {
  CdrRecord& record = g_table[index];
  if (record.id[0] == '\0') {
    common::str_copy(record.id, report.id);
    record.ch = report.ch;
  }
  cdr_advance_state(record, report, index);
  copy_if_set(record.cimi, report.cimi);
  copy_if_set(record.dialled_mobile, report.omob);
  copy_if_set(record.calling_mobile, report.imob);
  copy_if_set(record.lan_caller_name, report.iname);
  copy_if_set(record.lan_caller_url, report.iurl);
  copy_if_set(record.lan_called_url, report.ourl);
  cdr_show_row(record, index);
  record.seq = report.seq;
}

}  // namespace tenvarix::cdr

// The CDR records (one per device channel that reported) and the CDR files.
//
// Records are claimed from the front by the first report of a new
// device/channel pair and never released; only cdr_reset_table empties them.
// The CDR thread is the only writer once the SIP server thread has reset the
// table at its start, so the records need no lock.
#pragma once

#include <cstdint>

#include "cdr/cdr_files.h"
#include "cdr/cdr_report.h"

namespace tenvarix::cdr {

constexpr int kCdrRecords = 256;

struct CdrRecord {
  int32_t ch;
  int32_t seq;      // of the last report applied; 0 in a fresh record
  uint32_t tStart;  // device seconds; 0 = none
  uint32_t tAnswer;
  uint32_t tEnd;
  char dir;      // 'L' LAN to mobile, 'M' mobile to LAN, 0 no call yet
  char pending;  // 'Y' while the opened call's line is unwritten, then 'N'
  char cimi[kCdrTextSize];
  char id[kCdrTextSize];  // empty = the record is free
  char state[kCdrTextSize];
  char omob[kCdrTextSize];
  char imob[kCdrTextSize];
  char iname[kCdrTextSize];
  char iurl[kCdrUrlSize];
  char ourl[kCdrUrlSize];
};

// Record 0..255; row index + 1 of the Event view shows it.
CdrRecord& cdr_record(int index);

// Zeroes all 256 records and numbers the Event view's 256 rows ("%3d").
void cdr_reset_table();
// The record of the report's (id, ch), or else the first free one; only the
// records before the first free one are candidates. -1 when all 256 belong
// to other pairs.
[[nodiscard]] int cdr_find_record(const CdrReport& report);
// Applies a new report: claims a free record, advances the call state, copies
// the non-empty detail texts, shows the row and stores the report's seq.
void cdr_apply_report(const CdrReport& report, int index);
// Follows the reported state name through a call (open, answer, end, close)
// and stores the state; a close writes the CDR line of an open call.
void cdr_advance_state(CdrRecord& record, const CdrReport& report, int index);

}  // namespace tenvarix::cdr

// The CDR records, one per device channel that reported.
//
// Records are claimed from the front by the first report of a new
// device/channel pair and never released; only cdr_reset_table empties them.
// The CDR thread is the only writer once the SIP server thread has reset the
// table at its start, so the records need no lock.
#pragma once

#include <cstdint>

#include "cdr/cdr_record.h"
#include "cdr/cdr_report.h"

namespace tenvarix::cdr {

constexpr int kCdrRecords = 256;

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

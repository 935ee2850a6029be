// The CDR records, one per device channel that reported.
//
// Records are claimed from the front by the first report of a new
// device/channel pair. There is room for every configured channel's pair
// (at least the 256 of old, at most 1024); once all are claimed, a new pair
// takes over the record whose call ended longest ago, provided no
// repetition of that record's reports can still arrive. cdr_reset_table
// empties them all.
// The CDR thread is the only writer once its start has reset the table, so
// the records need no lock.
#pragma once

#include <cstdint>

#include "cdr/cdr_record.h"
#include "cdr/cdr_report.h"

namespace tenvarix::cdr {

constexpr int kCdrMinRecords = 256;  // the Event view numbers these at every reset
constexpr int kCdrRecords = 1024;    // one per channel of the largest site

// A device repeats a report whose acknowledgement it missed about once a
// second, for at most ten tries ("try=" counts them): no repetition arrives
// more than some ten seconds after the report. A record is kept for twelve
// times that after its last report before another pair may take it over, so
// that a late repetition is still known for what it is.
constexpr int32_t kCdrRepeatWindowMs = 120000;

// Record 0..kCdrRecords - 1; row index + 1 of the Event view shows it.
CdrRecord& cdr_record(int index);
// The records in use: the configured channel count, at least 256, at most 1024.
int cdr_table_room();

// Zeroes every record and numbers the Event view's first 256 rows ("%3d");
// rows beyond them, left by a larger table, are emptied.
void cdr_reset_table();
// The record of the report's (id, ch), or else the first free one; only the
// records before the first free one are candidates. With none free, the
// record that reported last longest ago among those with no open call,
// provided that was more than kCdrRepeatWindowMs ago. -1 when there is none.
[[nodiscard]] int cdr_find_record(const CdrReport& report);
// True when the report repeats the last one applied to its record: the
// record holds the report's pair and its seq (a free record, or one held by
// another pair, counts as seq 0).
[[nodiscard]] bool cdr_is_repetition(const CdrReport& report, int index);
// Applies a new report: claims the record (emptying it and its row when it
// held another pair), advances the call state, copies the non-empty detail
// texts, shows the row and stores the report's seq. Returns 0, or the errno
// of a closing report's CDR line that could not be written: the record and
// its row are then left as they were.
[[nodiscard]] int cdr_apply_report(const CdrReport& report, int index);
// Follows the reported state name through a call (open, answer, end, close)
// and stores the state; a close writes the CDR line of an open call.
// Returns 0, or the errno of that line's failed write; the record is then
// as it was, its state and open call included.
[[nodiscard]] int cdr_advance_state(CdrRecord& record, const CdrReport& report, int index);

}  // namespace tenvarix::cdr

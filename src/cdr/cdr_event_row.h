// The Event view row of a CDR record (row index = record index).
#pragma once

namespace tenvarix::cdr {

struct CdrRecord;

// Event view columns, in the view's order; "remark" (11) is never written.
enum EventColumn : int {
  kEventColNumber = 0,
  kEventColId = 1,
  kEventColCh = 2,
  kEventColCimi = 3,
  kEventColLan = 4,
  kEventColDir = 5,
  kEventColMobile = 6,
  kEventColStart = 7,
  kEventColAnswer = 8,
  kEventColEnd = 9,
  kEventColState = 10,
};

// Rewrites the cells whose condition holds; the others keep their text.
void cdr_show_row(const CdrRecord& record, int index);
// Empties "cimi", "lan", "dir", "mobile", "tAns" and "tEnd" of a new call.
void cdr_clear_row(int index);

}  // namespace tenvarix::cdr

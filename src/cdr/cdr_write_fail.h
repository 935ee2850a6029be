// The fate of a report's lines, for the operator: every report refused for a
// line not written whole is counted (/metrics), and each episode of such
// refusals gets one Log line with its reason.
#pragma once

namespace tenvarix::cdr {

// error: 0 when a new report's lines are on file whole (which ends an
// episode), else the errno of the write that failed.
void cdr_note_write(int error);

}  // namespace tenvarix::cdr

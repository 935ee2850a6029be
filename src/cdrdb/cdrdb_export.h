// The CDR lines' export to PostgreSQL ([CdrDb]).
//
// The CDR thread hands each line written whole to the hourly file to
// cdrdb_export_line, which appends it to the spool and returns at once; the
// sender thread sends the spool in order whenever the database answers. The
// hourly file stays the record of truth: the export never holds up a report.
#pragma once

#include <cstdint>

namespace tenvarix::cdrdb {

// Reads [CdrDb]; when Active, starts the sender, which first sends what a
// previous run left in the spool. The CDR thread calls it at its start.
void cdrdb_export_start();
// Stops the sender (about half a second at most); the spool keeps what is
// unsent for the next start.
void cdrdb_export_stop();

// The one call from the CDR line writer: the line as written to the file and
// the record's sequence number. Nothing when the export is off.
void cdrdb_export_line(int32_t seq, const char* line);

}  // namespace tenvarix::cdrdb

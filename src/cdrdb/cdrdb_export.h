// The CDR lines' export to PostgreSQL ([CdrDb]).
//
// A thread of its own reads the hourly CDR files, the record of truth, from
// where its cursor (cdr_cursor.h) stands and inserts their lines in order
// whenever the database answers; the CDR thread only tells it that a line was
// written. So every line that reached its file reaches the database, however
// long the database (or room beside the executable for the cursor) is away,
// and there is no second copy of the lines that could fail on its own.
#pragma once

namespace tenvarix::cdrdb {

// Reads [CdrDb]; when Active, starts the sender, which first sends what an
// earlier version left in its spool. The CDR thread calls it at its start,
// before it writes any line.
void cdrdb_export_start();
// Stops the sender (about half a second at most); the cursor keeps where it
// stood for the next start.
void cdrdb_export_stop();

// The one call from the CDR line writer: a line stands whole in its hourly
// file. Nothing when the export is off.
void cdrdb_export_wake();

}  // namespace tenvarix::cdrdb

// The CDR records (one per device channel that reported) and the CDR files.
#pragma once

namespace tenvarix::cdr {

// Zeroes all 256 records and numbers the Event view's 256 rows.
void cdr_reset_table();
// Appends the test entry (the CDR directory, then "123456") to the hourly
// CDR file. Returns 1.
int cdr_write_test_entry();

}  // namespace tenvarix::cdr

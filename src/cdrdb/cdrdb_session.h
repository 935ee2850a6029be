// One connection to the CDR database: connect, create the table when it is
// missing (or bring an earlier version's table up to date), insert the lines
// of the hourly files, and an earlier version's spool entries. Every value goes to the server as
// a parameter; the only name in the SQL text is the table, which the
// settings reader accepts only as a plain identifier.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tenvarix::cdrdb {

struct DbSession {
  PGconn* conn = nullptr;
};

// Connects (libpq's connect_timeout 5 s unless the connection string sets
// one), makes the client encoding UTF-8, creates the table when missing and
// gives an earlier version's table the file and offset columns and their
// unique key (its seq then may be null).
// False, with libpq's first line of error in `error`, when any step fails;
// the session is then closed.
[[nodiscard]] bool session_open(DbSession& session, const char* conninfo, const char* table, std::string& error);
void session_close(DbSession& session);

enum class InsertOutcome {
  kCommitted,  // every entry is in the table (newly or already) or was refused for its data
  kDown,       // nothing of this batch counts as sent; the session is closed
};

// A row the server refused for its data (an SQL data exception), told back
// so that it can be logged; it is not sent again.
struct RefusedRow {
  std::string sqlstate;
  std::string line;
};

// Inserts an earlier version's spool entries (texts without their LF) in one
// transaction, each with ON CONFLICT DO NOTHING on (device_id, channel, seq,
// start_time). When the server refuses one entry for its data, the batch is
// rolled back and sent again entry by entry, so that only that entry is left
// out. Malformed entries are skipped.
InsertOutcome session_insert(DbSession& session, const char* table, const std::vector<std::string_view>& entries,
                             std::vector<RefusedRow>& refused, std::string& error);

// One line of an hourly CDR file; the views and texts outlive the insert.
struct FileLine {
  std::string_view line;  // without CR LF
  const char* file;       // the file's full path: unique per instance folder
  int64_t offset;         // of the line in the file
  int64_t written_ms;     // the file's last write as the export read it, ms since 1970 UTC
  const char* instance_ip;
};
// As session_insert, for lines of the files: a row has no seq and is known
// by (instance_ip, cdr_file, cdr_offset), so a line sent twice is one row.
// Lines that are no CDR line (the test entry) are skipped.
InsertOutcome session_insert_lines(DbSession& session, const char* table, const std::vector<FileLine>& lines,
                                   std::vector<RefusedRow>& refused, std::string& error);

// The SQL texts for a valid table name (exposed for the tests).
std::string create_table_sql(const char* table);
std::string insert_row_sql(const char* table);

}  // namespace tenvarix::cdrdb

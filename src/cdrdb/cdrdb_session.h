// One connection to the CDR database: connect, create the table when it is
// missing, insert spool entries in order. Every value goes to the server as
// a parameter; the only name in the SQL text is the table, which the
// settings reader accepts only as a plain identifier.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tenvarix::cdrdb {

struct DbSession {
  PGconn* conn = nullptr;
};

// Connects (libpq's connect_timeout 5 s unless the connection string sets
// one), makes the client encoding UTF-8 and creates the table when missing.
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

// Inserts the entries (spool texts without their LF) in one transaction,
// each with ON CONFLICT DO NOTHING on the row's key. When the server refuses
// one entry for its data, the batch is rolled back and sent again entry by
// entry, so that only that entry is left out. Malformed entries are skipped.
InsertOutcome session_insert(DbSession& session, const char* table, const std::vector<std::string_view>& entries,
                             std::vector<RefusedRow>& refused, std::string& error);

// The SQL texts for a valid table name (exposed for the tests).
std::string create_table_sql(const char* table);
std::string insert_row_sql(const char* table);

}  // namespace tenvarix::cdrdb

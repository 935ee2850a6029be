#include "cdrdb/cdrdb_session.h"

#include <cstring>

#include "cdrdb/cdr_row.h"
#include "cdrdb/cdr_spool.h"

namespace tenvarix::cdrdb {
namespace {

constexpr int kInsertParams = 19;
// Serialises the create of two instances that start against one database at
// once: CREATE TABLE IF NOT EXISTS alone can fail on the catalog's key then.
constexpr char kCreateLockKey[] = "tenvarix_cdr_create";
// SQLSTATE class 22: data exceptions (a value the column cannot take).
constexpr char kDataExceptionClass[] = "22";

// A result that frees itself.
struct Result {
  // May be null when libpq runs out of memory or cannot send; the libpq calls below accept that,
  // so ok() is then false and sqlstate() empty.
  PGresult* res;
  explicit Result(PGresult* r) : res(r) {}
  ~Result() { PQclear(res); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool ok() const {
    const ExecStatusType status = PQresultStatus(res);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  std::string sqlstate() const {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    return state != nullptr ? state : "";
  }
};

std::string first_line(const char* message) {
  std::string text = message != nullptr ? message : "";
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

bool exec_ok(PGconn* conn, const char* sql, std::string& error) {
  const Result result(PQexec(conn, sql));
  if (result.ok()) return true;
  error = first_line(PQerrorMessage(conn));
  return false;
}

// The parameters of one row as texts; null where the line has no part.
struct RowParams {
  // value points into text of the same object, so a copied RowParams would still point into the
  // old one.
  std::string text[kInsertParams];
  const char* value[kInsertParams] = {};
};

void set(RowParams& p, int index, std::string text) {
  p.text[index] = std::move(text);
  p.value[index] = p.text[index].c_str();
}

void set_part(RowParams& p, int index, std::string_view part) {
  // Tests the pointer, not the length: an absent part stays SQL NULL, while an empty part that is
  // present is sent as text.
  if (part.data() != nullptr) set(p, index, database_text(part));
}

// The parts of the line itself (parameters 1, 2 and 4 to 14) and the line.
bool line_params(std::string_view line, RowParams& p) {
  CdrRow row;
  if (!cdr_row_from_line(line, row)) return false;
  set(p, 0, database_text(row.device_id));
  set(p, 1, std::to_string(row.channel));
  set(p, 3, std::to_string(row.start_tsec));
  if (row.has_answer) set(p, 4, std::to_string(row.answer_after));
  if (row.has_end) set(p, 5, std::to_string(row.end_after));
  set_part(p, 6, row.cimi);
  set_part(p, 7, row.direction);
  set_part(p, 8, row.iname);
  set_part(p, 9, row.iurl);
  set_part(p, 10, row.omob);
  set_part(p, 11, row.ourl);
  set_part(p, 12, row.imob);
  set_part(p, 13, row.state);
  set(p, 16, database_text(line));
  return true;
}

// An entry of the earlier versions' spool: it carries the report's
// sequence number, and no file.
bool spool_params(std::string_view spooled, RowParams& p) {
  SpoolEntry entry;
  if (!parse_spool_entry(spooled, entry) || !line_params(entry.line, p)) return false;
  set(p, 2, std::to_string(entry.seq));
  set(p, 14, database_text(entry.instance_ip));
  set(p, 15, std::to_string(entry.written_ms));
  return true;
}

// A line of an hourly file: identified by its file and offset instead.
bool file_line_params(const FileLine& l, RowParams& p) {
  if (!line_params(l.line, p)) return false;
  set(p, 14, database_text(l.instance_ip));
  set(p, 15, std::to_string(l.written_ms));
  set(p, 17, database_text(l.file));
  set(p, 18, std::to_string(l.offset));
  return true;
}

// kSkipped counts as handled, so a malformed entry does not keep the offset from moving past it.
enum class RowOutcome { kDone, kSkipped, kRefused, kFailed };

// The rows of one insert: their parameters and their lines, by index.
struct RowSource {
  size_t count;
  bool (*params)(const void* rows, size_t i, RowParams& p);
  std::string (*line)(const void* rows, size_t i);
  const void* rows;
};

RowOutcome insert_one(PGconn* conn, const std::string& sql, const RowSource& source, size_t i, std::string& sqlstate,
                      std::string& error) {
  RowParams p;
  if (!source.params(source.rows, i, p)) return RowOutcome::kSkipped;
  const Result result(PQexecParams(conn, sql.c_str(), kInsertParams, nullptr, p.value, nullptr, nullptr, 0));
  if (result.ok()) return RowOutcome::kDone;
  sqlstate = result.sqlstate();
  error = first_line(PQerrorMessage(conn));
  return sqlstate.rfind(kDataExceptionClass, 0) == 0 ? RowOutcome::kRefused : RowOutcome::kFailed;
}

// Autocommit, one row at a time: only the refused ones are left out.
InsertOutcome insert_each(DbSession& session, const std::string& sql, const RowSource& source,
                          std::vector<RefusedRow>& refused, std::string& error) {
  for (size_t i = 0; i < source.count; ++i) {
    std::string sqlstate;
    switch (insert_one(session.conn, sql, source, i, sqlstate, error)) {
      case RowOutcome::kDone:
      case RowOutcome::kSkipped:
        break;
      case RowOutcome::kRefused:
        refused.push_back({sqlstate, source.line(source.rows, i)});
        break;
      case RowOutcome::kFailed:
        session_close(session);
        return InsertOutcome::kDown;
    }
  }
  return InsertOutcome::kCommitted;
}

// The rows in one transaction; when the server refuses one for its data,
// rolled back and sent again row by row, so that only that row is left out.
InsertOutcome insert_rows(DbSession& session, const std::string& sql, const RowSource& source,
                          std::vector<RefusedRow>& refused, std::string& error) {
  if (session.conn == nullptr) return InsertOutcome::kDown;
  if (!exec_ok(session.conn, "BEGIN", error)) {
    session_close(session);
    return InsertOutcome::kDown;
  }
  for (size_t i = 0; i < source.count; ++i) {
    std::string sqlstate;
    switch (insert_one(session.conn, sql, source, i, sqlstate, error)) {
      case RowOutcome::kDone:
      case RowOutcome::kSkipped:
        continue;
      case RowOutcome::kRefused:
        if (!exec_ok(session.conn, "ROLLBACK", error)) break;
        return insert_each(session, sql, source, refused, error);
      case RowOutcome::kFailed:
        break;
    }
    session_close(session);
    return InsertOutcome::kDown;
  }
  if (!exec_ok(session.conn, "COMMIT", error)) {
    session_close(session);
    return InsertOutcome::kDown;
  }
  return InsertOutcome::kCommitted;
}

std::string insert_sql(const char* table, const char* conflict) {
  std::string sql = "INSERT INTO \"";
  sql += table;
  // A start of 0 (no "tStart=" part) is the epoch itself, so that the key
  // never holds a null, which would make every such row distinct.
  sql +=
      "\" (device_id, channel, seq, start_time, answer_time, end_time, "
      "cimi, direction, iname, iurl, omob, ourl, imob, state, instance_ip, written_at, line, cdr_file, cdr_offset) "
      "VALUES ($1, $2::integer, $3::integer, to_timestamp($4::bigint), "
      "to_timestamp($4::bigint + $5::integer), to_timestamp($4::bigint + $6::integer), "
      "$7, $8, $9, $10, $11, $12, $13, $14, $15, to_timestamp($16::bigint / 1000.0), $17, $18, $19::bigint) "
      "ON CONFLICT ";
  sql += conflict;
  sql += " DO NOTHING";
  return sql;
}

}  // namespace

// An existing table is left as it is, so a column changed here does not reach databases that
// already have the table.
std::string create_table_sql(const char* table) {
  std::string sql = "CREATE TABLE IF NOT EXISTS \"";
  sql += table;
  sql +=
      "\" ("
      "device_id text NOT NULL, channel integer NOT NULL, seq integer NOT NULL, "
      "start_time timestamptz NOT NULL, answer_time timestamptz, end_time timestamptz, "
      "cimi text, direction text, iname text, iurl text, omob text, ourl text, imob text, state text, "
      "instance_ip text NOT NULL, written_at timestamptz NOT NULL, line text NOT NULL, "
      "UNIQUE (device_id, channel, seq, start_time))";
  return sql;
}

static std::string upgrade_table_sql(const char* table) {
  // The table as the earlier versions made it (and as it is created): every
  // row had a report's sequence number and no file; the rows from the files
  // have the file and no number.
  std::string sql = "ALTER TABLE \"";
  sql += table;
  sql +=
      "\" ADD COLUMN IF NOT EXISTS cdr_file text, ADD COLUMN IF NOT EXISTS cdr_offset bigint, "
      "ALTER COLUMN seq DROP NOT NULL";
  return sql;
}

static std::string line_key_sql(const char* table) {
  // The name is cut to 63 bytes by the server for a long table name, the
  // same cut every time.
  std::string sql = "CREATE UNIQUE INDEX IF NOT EXISTS \"";
  sql += table;
  sql += "_cdr_line\" ON \"";
  sql += table;
  sql += "\" (instance_ip, cdr_file, cdr_offset)";
  return sql;
}

std::string insert_row_sql(const char* table) { return insert_sql(table, "(device_id, channel, seq, start_time)"); }

static std::string insert_line_sql(const char* table) {
  return insert_sql(table, "(instance_ip, cdr_file, cdr_offset)");
}

// The upgrade's ALTER takes the table's strongest lock, which a long report
// query would hold up: it runs only while the table lacks the file column.
static bool upgrade_once(PGconn* conn, const char* table, std::string& error) {
  const std::string quoted = std::string("\"") + table + "\"";
  const char* const params[] = {quoted.c_str()};
  const Result has_file(PQexecParams(conn,
                                     "SELECT count(*) FROM pg_attribute WHERE attrelid = to_regclass($1) "
                                     "AND attname = 'cdr_file' AND NOT attisdropped",
                                     1, nullptr, params, nullptr, nullptr, 0));
  if (!has_file.ok() || PQntuples(has_file.res) != 1) {
    error = first_line(PQerrorMessage(conn));
    return false;
  }
  if (std::strcmp(PQgetvalue(has_file.res, 0, 0), "0") != 0) return true;
  return exec_ok(conn, upgrade_table_sql(table).c_str(), error) && exec_ok(conn, line_key_sql(table).c_str(), error);
}

bool session_open(DbSession& session, const char* conninfo, const char* table, std::string& error) {
  session_close(session);
  // Later entries win: the operator's connect_timeout, if any, overrides ours.
  const char* const keys[] = {"connect_timeout", "dbname", nullptr};
  const char* const values[] = {"5", conninfo, nullptr};
  session.conn = PQconnectdbParams(keys, values, 1);
  if (session.conn == nullptr || PQstatus(session.conn) != CONNECTION_OK) {
    error = first_line(session.conn != nullptr ? PQerrorMessage(session.conn) : "out of memory");
    session_close(session);
    return false;
  }
  const std::string lock = std::string("SELECT pg_advisory_xact_lock(hashtext('") + kCreateLockKey + "'))";
  const bool created = PQsetClientEncoding(session.conn, "UTF8") == 0 && exec_ok(session.conn, "BEGIN", error) &&
                       exec_ok(session.conn, lock.c_str(), error) &&
                       exec_ok(session.conn, create_table_sql(table).c_str(), error) &&
                       upgrade_once(session.conn, table, error) && exec_ok(session.conn, "COMMIT", error);
  if (!created) {
    if (error.empty()) error = first_line(PQerrorMessage(session.conn));
    session_close(session);
  }
  return created;
}

void session_close(DbSession& session) {
  if (session.conn != nullptr) PQfinish(session.conn);
  session.conn = nullptr;
}

InsertOutcome session_insert(DbSession& session, const char* table, const std::vector<std::string_view>& entries,
                             std::vector<RefusedRow>& refused, std::string& error) {
  const RowSource source{entries.size(),
                         [](const void* rows, size_t i, RowParams& p) {
                           return spool_params((*static_cast<const std::vector<std::string_view>*>(rows))[i], p);
                         },
                         [](const void* rows, size_t i) {
                           const std::string_view spooled =
                               (*static_cast<const std::vector<std::string_view>*>(rows))[i];
                           SpoolEntry entry;
                           return parse_spool_entry(spooled, entry) ? std::string(entry.line) : std::string(spooled);
                         },
                         &entries};
  return insert_rows(session, insert_row_sql(table), source, refused, error);
}

InsertOutcome session_insert_lines(DbSession& session, const char* table, const std::vector<FileLine>& lines,
                                   std::vector<RefusedRow>& refused, std::string& error) {
  const RowSource source{lines.size(),
                         [](const void* rows, size_t i, RowParams& p) {
                           return file_line_params((*static_cast<const std::vector<FileLine>*>(rows))[i], p);
                         },
                         [](const void* rows, size_t i) {
                           return std::string((*static_cast<const std::vector<FileLine>*>(rows))[i].line);
                         },
                         &lines};
  return insert_rows(session, insert_line_sql(table), source, refused, error);
}

}  // namespace tenvarix::cdrdb

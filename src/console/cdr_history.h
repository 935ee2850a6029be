// The call history: a search of the hourly CDR files (cdr_dir/*.cdr) by
// number, device, channel and time, newest first, in pages. Each request
// reads at most a fixed number of bytes and hands back a cursor where it
// stopped, so a search over months costs each request the same.
//
// Nothing the client sends becomes a path: a cursor names a file only by an
// hourly name that must match the collector's pattern exactly and be one of
// the folder's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/cdr_line_fields.h"

namespace tenvarix::console {

constexpr size_t kHistoryNumberMax = 31;  // a CDR number field holds 31 characters
constexpr int kHistoryPageDefault = 50;
constexpr int kHistoryPageMax = 200;
constexpr int64_t kHistoryBytesPerRequest = 4 << 20;  // about 20 000 lines
// The collector cuts a line at 1024 bytes before its CR LF: a budget below
// one line would never get past it.
constexpr int64_t kHistoryLineMax = 1026;

struct HistoryQuery {
  std::string number;              // in the called or the calling number
  std::string called;              // in the called number
  std::string calling;             // in the calling number
  std::string device;              // the CDR id, whole
  std::optional<int32_t> channel;  // the CDR ch, the channel on the device
  std::optional<int64_t> from_ms;  // files whose hour ends after this
  std::optional<int64_t> to_ms;    // files whose hour starts at or before this
  int limit = kHistoryPageDefault;
  std::string cursor;  // "" for the newest end
};

struct HistoryRow {
  std::string file;     // its hourly name
  int64_t line_at = 0;  // byte offset of the line in the file
  std::string line;     // without its line end
  CdrLineFields fields;
};

struct HistoryPage {
  std::vector<HistoryRow> rows;  // newest first
  std::string next;              // cursor of the rest; "" when the search is through
  int64_t scanned_bytes = 0;
};

// A query from the request's texts: false for a value outside its form (a
// number of other characters than digits, '+', '*', '#' or longer than
// kHistoryNumberMax; a device of other than letters, digits, '.', '-', '_',
// ':'; numbers that are not whole; limit outside 1 .. kHistoryPageMax).
struct HistoryParams {
  const std::string* number = nullptr;
  const std::string* called = nullptr;
  const std::string* calling = nullptr;
  const std::string* device = nullptr;
  const std::string* channel = nullptr;
  const std::string* from = nullptr;
  const std::string* to = nullptr;
  const std::string* limit = nullptr;
  const std::string* cursor = nullptr;
};
[[nodiscard]] bool history_query_from(const HistoryParams& params, HistoryQuery& out);

// Searches `cdr_dir` from the query's cursor. A cursor that does not name a
// file of the folder gives false (and no page); reading at most
// `byte_budget` bytes (but never less than kHistoryLineMax), the page holds
// at most query.limit rows.
[[nodiscard]] bool search_history(const std::string& cdr_dir, const HistoryQuery& query, int64_t byte_budget,
                                  HistoryPage& page);

// Whether `name` is an hourly CDR file's name ("%04d_%02d%02d_%02d00.cdr");
// its hour's start in ms (local time, as named) when so.
[[nodiscard]] bool hourly_cdr_name(const std::string& name, int64_t* hour_start_ms);

}  // namespace tenvarix::console

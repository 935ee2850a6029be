/*
 * Renders call history rows as JSON for one page or as CSV for a whole search. The JSON side
 * converts a page that was already searched; the CSV side runs the search itself, feeding each
 * page's next cursor into the following query until the search ends, fails or reaches a limit. An
 * absent time becomes null in JSON and an empty cell in CSV, except for the hex start time, which
 * is an empty text in both.
 */
#include "console/history_json.h"

#include <algorithm>
#include <cctype>

namespace tenvarix::console {
namespace {

constexpr int64_t kSecondMs = 1000;

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Eight zero-padded digits and the terminator fill the nine bytes: 255 gives "000000ff".
std::string start_hex(const CdrLineFields& f) {
  if (!f.t_start) return "";
  char text[9];
  snprintf(text, sizeof text, "%08x", *f.t_start);
  return text;
}

nlohmann::json fields_json(const CdrLineFields& f) {
  return {{"id", f.id},
          {"ch", f.ch},
          {"cimi", f.cimi},
          {"dir", f.dir},
          {"iname", f.iname},
          {"iurl", f.iurl},
          {"omob", f.omob},
          {"ourl", f.ourl},
          {"imob", f.imob},
          {"tStart", start_hex(f)},
          {"tStartText", f.t_start_text},
          {"tAnswer", or_null(f.t_answer)},
          {"tEnd", or_null(f.t_end)},
          {"state", f.state},
          {"called", f.called()},
          {"calling", f.calling()}};
}

std::string optional_text(const std::optional<int32_t>& value) { return value ? std::to_string(*value) : ""; }

// A sign followed by digits alone is left as it is, so "+4930" stays unchanged while "+1-2" and a
// lone "-" count as formulas.
bool formula_like(const std::string& cell) {
  if (cell.empty()) return false;
  const char c = cell[0];
  if (c == '=' || c == '@' || c == '\t' || c == '\r') return true;
  if (c != '+' && c != '-') return false;
  return cell.size() == 1 ||
         !std::all_of(cell.begin() + 1, cell.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); });
}

// Quotes inside the cell are doubled, and the apostrophe goes after the opening quote: =A1 is
// written as "'=A1".
void append_cell(std::string& out, const std::string& cell, bool first) {
  if (!first) out.push_back(',');
  out.push_back('"');
  if (formula_like(cell)) out.push_back('\'');
  for (const char c : cell) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

constexpr const char* kCsvHeader =
    "file,id,ch,cimi,dir,iname,iurl,omob,ourl,imob,called,calling,tStart,tStartText,tAnswer,tEnd,state\r\n";

// The cells must stay in the order of kCsvHeader; nothing else ties a value to its column.
void append_row(std::string& out, const HistoryRow& row) {
  const CdrLineFields& f = row.fields;
  const std::string cells[] = {row.file,
                               f.id,
                               std::to_string(f.ch),
                               f.cimi,
                               f.dir,
                               f.iname,
                               f.iurl,
                               f.omob,
                               f.ourl,
                               f.imob,
                               f.called(),
                               f.calling(),
                               start_hex(f),
                               f.t_start_text,
                               optional_text(f.t_answer),
                               optional_text(f.t_end),
                               f.state};
  bool first = true;
  for (const std::string& cell : cells) {
    append_cell(out, cell, first);
    first = false;
  }
  out.append("\r\n");
}

}  // namespace

nlohmann::json history_page_json(const HistoryPage& page) {
  nlohmann::json rows = nlohmann::json::array();
  for (const HistoryRow& row : page.rows) {
    // Widened to 64 bits before the multiplication: 1700000000 s is 1700000000000 ms, past what 32
    // bits hold.
    const nlohmann::json time =
        row.fields.t_start ? nlohmann::json(int64_t{*row.fields.t_start} * kSecondMs) : nlohmann::json(nullptr);
    rows.push_back({{"file", row.file},
                    {"line_at", row.line_at},
                    {"time_ms", time},
                    {"fields", fields_json(row.fields)},
                    {"line", row.line}});
  }
  return {{"rows", std::move(rows)},
          {"next", page.next.empty() ? nlohmann::json(nullptr) : nlohmann::json(page.next)},
          {"scanned_bytes", page.scanned_bytes},
          {"complete", page.next.empty()}};
}

// `query` is a copy because the loop overwrites its limit and cursor.
std::string history_csv(const std::string& cdr_dir, HistoryQuery query) {
  std::string out = kCsvHeader;
  int rows = 0;
  int64_t read = 0;
  for (;;) {
    // The last page shrinks to what is left: 9990 rows so far leave a limit of at most 10.
    query.limit = std::min(kHistoryPageMax, kHistoryCsvRowsMax - rows);
    HistoryPage page;
    // A failed search leaves through the cut line as well, naming the cursor of the page that
    // failed.
    if (!search_history(cdr_dir, query, kHistoryBytesPerRequest, page)) break;
    for (const HistoryRow& row : page.rows) append_row(out, row);
    rows += static_cast<int>(page.rows.size());
    read += page.scanned_bytes;
    // Tested before the limits, so a search that ends exactly on one is not marked as cut.
    if (page.next.empty()) return out;
    query.cursor = page.next;
    if (rows >= kHistoryCsvRowsMax || read >= kHistoryCsvBytesMax) break;
  }
  out.append("# cut: ").append(std::to_string(rows)).append(" rows, ").append(std::to_string(read));
  out.append(" bytes read; go on from cursor ").append(query.cursor).append("\r\n");
  return out;
}

}  // namespace tenvarix::console

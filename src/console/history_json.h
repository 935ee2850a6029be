// The call history's answers: a page of rows as JSON, and a whole search as
// a CSV download (cdr_history.h does the search).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "console/cdr_history.h"

namespace tenvarix::console {

constexpr int kHistoryCsvRowsMax = 10000;
constexpr int64_t kHistoryCsvBytesMax = 64 << 20;

// {"rows":[{"file","line_at","time_ms","fields":{...},"line"}...],"next","scanned_bytes","complete"}
nlohmann::json history_page_json(const HistoryPage& page);

// The header line, then one line per row, newest first, for at most
// kHistoryCsvRowsMax rows and kHistoryCsvBytesMax bytes read; when the
// search was cut there, a last line "# cut: ..." says where to go on.
// Every cell is quoted; a cell a spreadsheet would take for a formula (it
// starts with '=', '@', a tab or CR, or '+' or '-' before anything but
// digits) gets a leading apostrophe.
std::string history_csv(const std::string& cdr_dir, HistoryQuery query);

}  // namespace tenvarix::console

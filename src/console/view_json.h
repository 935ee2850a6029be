// The views model as JSON for the page: one view's changes since a version,
// the status bar, and the change stream's cursor over all of them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "common/views.h"

namespace tenvarix::console {

// {"view":n,"name":"Log","version":v,"first_serial":s,"row_count":c,
//  "columns":[{"title","width","align"}...],"rows":[{"serial","cells":[...]}...]}
// Rows with a serial below first_serial are gone; a listed row replaces the
// row of its serial or is appended.
nlohmann::json view_changes_json(common::ViewId view, uint64_t since);
// {"version":v,"parts":["clock","own address","summary","",""]}
nlohmann::json status_bar_json(const common::StatusBarSnapshot& snapshot);

// What one client of the change stream has seen: each view's version and the
// status bar's. A new or reconnected stream starts unstarted, which makes its
// first delta the whole state (since = 0).
struct StreamCursor {
  bool started = false;
  uint64_t views[common::kViewCount] = {};
  uint64_t status_bar = 0;
};

// The views and the status bar that changed since `cursor`, as
// {"full":bool,"views":[...],"status":{...}} (absent members unchanged), and
// the cursor moved on. Null when nothing changed.
nlohmann::json next_delta(StreamCursor& cursor);

// One line of JSON. Cells carry 8-bit text from the network, which need not
// be UTF-8: invalid bytes become U+FFFD instead of failing the dump.
std::string json_text(const nlohmann::json& value);

}  // namespace tenvarix::console

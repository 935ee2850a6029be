/*
 * Turns the views and the status bar into JSON and works out what one client of the change stream
 * has yet to see. next_delta compares the versions in the client's cursor with the current ones,
 * has view_changes_json and status_bar_json build only the parts that moved, and stores the new
 * versions in the cursor. json_text turns a JSON value into text.
 */
#include "console/view_json.h"

namespace tenvarix::console {

nlohmann::json view_changes_json(common::ViewId view, uint64_t since) {
  const common::ViewChanges changes = common::view_changes_since(view, since);
  nlohmann::json columns = nlohmann::json::array();
  for (const common::ViewColumn& column : changes.columns) {
    columns.push_back({{"title", column.title}, {"width", column.width}, {"align", column.align}});
  }
  nlohmann::json rows = nlohmann::json::array();
  for (const common::ViewRowChange& row : changes.rows) {
    rows.push_back({{"serial", row.serial}, {"cells", row.cells}});
  }
  return {{"view", static_cast<int>(view)}, {"name", common::view_name(view)},
          {"version", changes.version},     {"first_serial", changes.first_serial},
          {"row_count", changes.row_count}, {"columns", std::move(columns)},
          {"rows", std::move(rows)}};
}

nlohmann::json status_bar_json(const common::StatusBarSnapshot& snapshot) {
  nlohmann::json parts = nlohmann::json::array();
  for (const std::string& part : snapshot.parts) parts.push_back(part);
  return {{"version", snapshot.version}, {"parts", std::move(parts)}};
}

nlohmann::json next_delta(StreamCursor& cursor) {
  nlohmann::json delta = {{"full", !cursor.started}};
  nlohmann::json views = nlohmann::json::array();
  for (int i = 0; i < common::kViewCount; ++i) {
    const auto view = static_cast<common::ViewId>(i);
    // A cheap look first: most ticks change the clock and nothing else.
    if (cursor.started && common::view_version(view) == cursor.views[i]) continue;
    nlohmann::json changes = view_changes_json(view, cursor.views[i]);
    // The version is the one these changes were read at, not a second view_version call, which
    // could skip a change made in between. It must be read before the move below empties
    // `changes`.
    cursor.views[i] = changes["version"].get<uint64_t>();
    views.push_back(std::move(changes));
  }
  const common::StatusBarSnapshot bar = common::status_bar_snapshot();
  const bool bar_changed = !cursor.started || bar.version != cursor.status_bar;
  cursor.started = true;
  // The first delta is never null, since an unstarted cursor makes bar_changed true.
  if (views.empty() && !bar_changed) return nullptr;
  if (!views.empty()) delta["views"] = std::move(views);
  if (bar_changed) delta["status"] = status_bar_json(bar);
  cursor.status_bar = bar.version;
  return delta;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tenvarix::console

// The views model: the Log, Status, Set and Event list views and the
// five-part status bar, as rows of cells addressed by row and column.
//
// Every operation is carried out whole under the view's own lock, in arrival
// order, whatever thread calls it. Each view keeps a change counter and each
// row the counter value of its last change, so that a reader (the console)
// can ask for what changed since its last look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tenvarix::common {

enum class ViewId { kLog = 0, kStatus = 1, kSet = 2, kEvent = 3 };
constexpr int kViewCount = 4;
constexpr int kViewRowCap = 256;        // Log and Set keep the newest 256 rows
constexpr size_t kRowTextCellMax = 63;  // view_row_text cuts each cell here

// The Status view's columns, in the order of its column table (titles
// "CH", "Mode", "Number", "QlIP", "port", "sq", "state", "remote"). Every
// writer and reader names a cell by these, so that the table and its users
// cannot drift apart; views.cc checks the titles against them.
enum class StatusColumn : int { kChannel, kMode, kNumber, kQlIp, kPort, kSq, kState, kRemote };
constexpr int kStatusColumnCount = static_cast<int>(StatusColumn::kRemote) + 1;

struct ColumnSpec {
  int32_t width;  // pixels; 0 ends the table
  int32_t align;  // 0 left, 2 centred
  char title[16];
};

// Built-in column tables, each ending with a width-0 entry.
const ColumnSpec* view_builtin_columns(ViewId view);
// INI section of a view's column widths ("LogListView", ...).
const char* view_ini_section(ViewId view);
const char* view_name(ViewId view);  // "Log", "Status", "Set", "Event"

// Reads the widths from the view's INI section (no write-back) and builds the
// view's columns up to the first width 0. Called once per view at start;
// until then a view has its built-in columns, so no early row is lost.
void view_build(ViewId view);
// Writes the widths in force with config_write_int to `ini_path`, for the
// columns built, in the order of the table.
void view_save_widths(ViewId view, const char* ini_path);
// The console's column drag; ignored for columns not built or negative widths.
void view_set_column_width(ViewId view, int column, int32_t width);
// The built-in columns with their built-in widths, also those that a stored
// width of 0 had ended: the way back from a column dragged to nothing. The
// save at shutdown then writes every column's width again.
void view_reset_columns(ViewId view);

void view_add_row(ViewId view, const char* const* texts, int n);
void view_put_row(ViewId view, int row, const char* const* texts, int n);
inline void view_put_row(ViewId view, int row, std::initializer_list<const char*> texts) {
  view_put_row(view, row, texts.begin(), static_cast<int>(texts.size()));
}
void view_set_cell(ViewId view, int row, int column, const char* text);
// Replaces the old_count rows from the row of serial first_serial on (see
// ViewRowChange; a serial past the end appends) by new_count rows of
// `columns` texts each (texts[r * columns + c]). Every row from there to the
// end counts as changed, so a reader sees the rows that moved. Returns the
// serial of the first new row. A capped view drops rows from the top after.
uint64_t view_splice_rows(ViewId view, uint64_t first_serial, size_t old_count, const char* const* texts, int columns,
                          size_t new_count);
// The serial the next row added at the end would have.
uint64_t view_end_serial(ViewId view);
// " " then each cell (cut to 63) followed by two blanks. Empty when no row.
void view_row_text(ViewId view, int row, char* dest, size_t size);
int view_row_count(ViewId view);
std::string view_cell(ViewId view, int row, int column);  // "" when absent
// view_set_cell and view_cell of the Status view, by column.
void status_set_cell(int row, StatusColumn column, const char* text);
std::string status_cell(int row, StatusColumn column);

// Parts 0..4; part 2 holds the channel summary.
constexpr int kStatusBarParts = 5;
void status_bar_text(int part, const char* text);

// --- Reading side (console) -------------------------------------------------
struct ViewColumn {
  std::string title;
  int32_t width;
  int32_t align;
};
struct ViewRowChange {
  uint64_t serial;  // row identity: rows dropped from the top so far + index
  std::vector<std::string> cells;
};
struct ViewChanges {
  uint64_t version;       // the view's change counter now
  uint64_t first_serial;  // serial of the top row; rows below it are gone
  uint64_t row_count;
  std::vector<ViewColumn> columns;  // the columns built, widths in force
  std::vector<ViewRowChange> rows;  // rows changed after `since`, in order
};
// since = 0 gives the whole view.
ViewChanges view_changes_since(ViewId view, uint64_t since);
uint64_t view_version(ViewId view);

struct StatusBarSnapshot {
  uint64_t version;
  std::string parts[kStatusBarParts];
};
StatusBarSnapshot status_bar_snapshot();

// Empties every view and the status bar and gives each view its built-in
// columns again (tests).
void views_reset_for_test();

}  // namespace tenvarix::common

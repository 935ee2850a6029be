#include "common/views.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>

#include "common/config_store.h"

namespace tenvarix::common {
namespace {

constexpr int kMaxColumns = 12;  // the widest table (Event) has 12 columns

// Column tables: title, width in pixels and alignment of each view's columns.
constexpr ColumnSpec kLogColumns[] = {
    {18, 0, "*"}, {114, 2, "DateTime"}, {460, 0, "Event"}, {60, 0, "Remark"}, {0, 0, ""}};
constexpr ColumnSpec kStatusColumns[] = {{32, 0, "CH"},    {45, 2, "Mode"},    {100, 0, "Number"},
                                         {100, 2, "QlIP"}, {48, 2, "port"},    {48, 2, "sq"},
                                         {60, 2, "state"}, {140, 2, "remote"}, {0, 0, ""}};

constexpr bool status_title_is(StatusColumn column, std::string_view title) {
  return kStatusColumns[static_cast<int>(column)].title == title;
}
static_assert(std::size(kStatusColumns) == kStatusColumnCount + 1, "one StatusColumn per column");
static_assert(status_title_is(StatusColumn::kChannel, "CH") && status_title_is(StatusColumn::kMode, "Mode") &&
                  status_title_is(StatusColumn::kNumber, "Number") && status_title_is(StatusColumn::kQlIp, "QlIP") &&
                  status_title_is(StatusColumn::kPort, "port") && status_title_is(StatusColumn::kSq, "sq") &&
                  status_title_is(StatusColumn::kState, "state") && status_title_is(StatusColumn::kRemote, "remote"),
              "StatusColumn follows the Status view's column table");

constexpr ColumnSpec kSetColumns[] = {{100, 0, "*"}, {150, 2, "Item"}, {150, 2, "Data"}, {0, 0, ""}};
constexpr ColumnSpec kEventColumns[] = {{32, 0, "*"},    {60, 2, "id"},   {26, 2, "ch"},     {105, 2, "cimi"},
                                        {212, 2, "lan"}, {32, 2, "dir"},  {96, 2, "mobile"}, {128, 2, "tStart"},
                                        {50, 2, "tAns"}, {50, 2, "tEnd"}, {100, 2, "state"}, {100, 2, "remark"},
                                        {0, 0, ""}};

struct Row {
  uint64_t changed = 0;  // the view's version at the row's last change
  std::vector<std::string> cells;
};

// A view's rows in order, as a ring over slots that are never given back
// while the view lives: the row a capped view drops from the top lends its
// cells to the row added at the end, so a steady stream of log lines takes
// no heap once the cells have grown to the texts' lengths.
class RowRing {
 public:
  size_t size() const { return count_; }
  Row& operator[](size_t i) { return slots_[(head_ + i) % slots_.size()]; }
  const Row& operator[](size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
  // One more row at the end, holding what its slot last held.
  Row& push_back_slot() {
    if (count_ == slots_.size()) grow();
    ++count_;
    return (*this)[count_ - 1];
  }
  void pop_back() { --count_; }
  void pop_front() {
    head_ = (head_ + 1) % slots_.size();
    --count_;
  }
  void clear() {
    slots_.clear();
    head_ = 0;
    count_ = 0;
  }

 private:
  static constexpr size_t kFirstSlots = 16;
  void grow() {
    std::vector<Row> bigger(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move((*this)[i]);
    slots_ = std::move(bigger);
    head_ = 0;
  }
  std::vector<Row> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

// A view as the console sees it. Until view_build reads the stored widths a
// view has its built-in columns, so that no row written early is lost.
struct ListView {
  std::mutex lock;
  bool built = false;
  int column_count = 0;
  ColumnSpec columns[kMaxColumns]{};
  RowRing rows;
  uint64_t dropped = 0;  // rows deleted from the top so far
  uint64_t version = 0;
};

ListView g_views[kViewCount];

struct StatusBar {
  std::mutex lock;
  uint64_t version = 0;
  std::string parts[kStatusBarParts];
};
StatusBar g_status_bar;

ListView& view_of(ViewId view) { return g_views[static_cast<int>(view)]; }

int table_length(const ColumnSpec* table) {
  int n = 0;
  while (n < kMaxColumns && table[n].width != 0) ++n;
  return n;
}

// Builds from the built-in table, with widths from `width_of` (index, default).
template <typename WidthOf>
void build_locked(ViewId id, ListView& v, WidthOf width_of) {
  const ColumnSpec* table = view_builtin_columns(id);
  const int length = table_length(table);
  int count = 0;
  for (; count < length; ++count) {
    ColumnSpec column = table[count];
    column.width = width_of(column);
    if (column.width == 0) break;  // a column dragged to nothing ends the view
    v.columns[count] = column;
  }
  v.column_count = count;
  v.built = true;
  for (size_t i = 0; i < v.rows.size(); ++i) v.rows[i].cells.resize(static_cast<size_t>(count));
  ++v.version;
}

void ensure_built(ViewId id, ListView& v) {
  if (!v.built) build_locked(id, v, [](const ColumnSpec& c) { return c.width; });
}

// Writes texts[0..n) into the row's cells from column 0; cells of columns not
// built stay unwritten.
void fill_row(ListView& v, Row& row, const char* const* texts, int n) {
  const int count = n < v.column_count ? n : v.column_count;
  for (int i = 0; i < count; ++i) row.cells[static_cast<size_t>(i)] = texts[i] != nullptr ? texts[i] : "";
  row.changed = ++v.version;
}

void append_row(ListView& v, const char* const* texts, int n) {
  Row& row = v.rows.push_back_slot();
  // A new row's cells are empty, whatever the slot's last row held.
  row.cells.resize(static_cast<size_t>(v.column_count));
  for (std::string& cell : row.cells) cell.clear();
  fill_row(v, row, texts, n);
}

void append_cut(char*& out, const char* end, const char* text, size_t length) {
  const size_t room = static_cast<size_t>(end - out);
  const size_t n = length < room ? length : room;
  memcpy(out, text, n);
  out += n;
}

}  // namespace

const ColumnSpec* view_builtin_columns(ViewId view) {
  switch (view) {
    case ViewId::kLog:
      return kLogColumns;
    case ViewId::kStatus:
      return kStatusColumns;
    case ViewId::kSet:
      return kSetColumns;
    case ViewId::kEvent:
      return kEventColumns;
  }
  return kLogColumns;
}

const char* view_ini_section(ViewId view) {
  switch (view) {
    case ViewId::kLog:
      return "LogListView";
    case ViewId::kStatus:
      return "StatusListView";
    case ViewId::kSet:
      return "SetListView";
    case ViewId::kEvent:
      return "EventListView";
  }
  return "";
}

const char* view_name(ViewId view) {
  switch (view) {
    case ViewId::kLog:
      return "Log";
    case ViewId::kStatus:
      return "Status";
    case ViewId::kSet:
      return "Set";
    case ViewId::kEvent:
      return "Event";
  }
  return "";
}

void view_build(ViewId view) {
  const char* section = view_ini_section(view);
  // The widths are read before the lock: the store takes its own file lock.
  const ColumnSpec* table = view_builtin_columns(view);
  int32_t widths[kMaxColumns];
  const int length = table_length(table);
  for (int i = 0; i < length; ++i) widths[i] = config_peek_int(section, table[i].title, table[i].width);
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  int index = 0;
  build_locked(view, v, [&](const ColumnSpec&) { return widths[index++]; });
}

void view_save_widths(ViewId view, const char* ini_path) {
  ListView& v = view_of(view);
  ColumnSpec columns[kMaxColumns];
  int count;
  {
    std::lock_guard<std::mutex> hold(v.lock);
    ensure_built(view, v);
    count = v.column_count;
    memcpy(columns, v.columns, sizeof columns);
  }
  for (int i = 0; i < count; ++i) {
    config_write_int(view_ini_section(view), columns[i].title, columns[i].width, ini_path);
  }
}

void view_set_column_width(ViewId view, int column, int32_t width) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  ensure_built(view, v);
  if (column < 0 || column >= v.column_count || width < 0) return;
  v.columns[column].width = width;
  ++v.version;
}

void view_reset_columns(ViewId view) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  build_locked(view, v, [](const ColumnSpec& c) { return c.width; });
}

void view_add_row(ViewId view, const char* const* texts, int n) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  ensure_built(view, v);
  while (v.rows.size() >= static_cast<size_t>(kViewRowCap)) {
    v.rows.pop_front();
    ++v.dropped;
  }
  append_row(v, texts, n);
}

void view_put_row(ViewId view, int row, const char* const* texts, int n) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  ensure_built(view, v);
  if (n <= 0) return;
  if (row >= 0 && static_cast<size_t>(row) < v.rows.size()) {
    fill_row(v, v.rows[static_cast<size_t>(row)], texts, n);
  } else {
    append_row(v, texts, n);  // at index = count, whatever row was asked for
  }
}

void view_set_cell(ViewId view, int row, int column, const char* text) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  if (row < 0 || static_cast<size_t>(row) >= v.rows.size()) return;
  if (column < 0 || column >= v.column_count) return;
  Row& r = v.rows[static_cast<size_t>(row)];
  std::string& cell = r.cells[static_cast<size_t>(column)];
  const char* value = text != nullptr ? text : "";
  if (cell == value) return;  // readers are told of changes only
  cell = value;
  r.changed = ++v.version;
}

uint64_t view_splice_rows(ViewId view, uint64_t first_serial, size_t old_count, const char* const* texts, int columns,
                          size_t new_count) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  ensure_built(view, v);
  const size_t size = v.rows.size();
  size_t at = first_serial < v.dropped ? 0 : static_cast<size_t>(first_serial - v.dropped);
  if (at > size) at = size;
  if (old_count > size - at) old_count = size - at;
  std::vector<Row> tail;
  for (size_t i = at + old_count; i < size; ++i) tail.push_back(std::move(v.rows[i]));
  for (size_t i = at; i < size; ++i) v.rows.pop_back();
  for (size_t r = 0; r < new_count; ++r) append_row(v, texts + r * static_cast<size_t>(columns), columns);
  for (Row& row : tail) {
    Row& slot = v.rows.push_back_slot();
    slot = std::move(row);
    slot.changed = ++v.version;
  }
  const uint64_t first = v.dropped + at;
  ++v.version;  // also when rows only went: the count changed
  // The Status view has a row per channel; the others keep their newest rows.
  while (view != ViewId::kStatus && v.rows.size() > static_cast<size_t>(kViewRowCap)) {
    v.rows.pop_front();
    ++v.dropped;
  }
  return first;
}

uint64_t view_end_serial(ViewId view) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  return v.dropped + v.rows.size();
}

void view_row_text(ViewId view, int row, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return;
  dest[0] = '\0';
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  if (row < 0 || static_cast<size_t>(row) >= v.rows.size()) return;
  char* out = dest;
  const char* end = dest + size - 1;
  append_cut(out, end, " ", 1);
  for (const std::string& cell : v.rows[static_cast<size_t>(row)].cells) {
    append_cut(out, end, cell.data(), cell.size() < kRowTextCellMax ? cell.size() : kRowTextCellMax);
    append_cut(out, end, "  ", 2);
  }
  *out = '\0';
}

int view_row_count(ViewId view) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  return static_cast<int>(v.rows.size());
}

std::string view_cell(ViewId view, int row, int column) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  if (row < 0 || static_cast<size_t>(row) >= v.rows.size()) return {};
  const Row& r = v.rows[static_cast<size_t>(row)];
  if (column < 0 || static_cast<size_t>(column) >= r.cells.size()) return {};
  return r.cells[static_cast<size_t>(column)];
}

void status_set_cell(int row, StatusColumn column, const char* text) {
  view_set_cell(ViewId::kStatus, row, static_cast<int>(column), text);
}

std::string status_cell(int row, StatusColumn column) {
  return view_cell(ViewId::kStatus, row, static_cast<int>(column));
}

void status_bar_text(int part, const char* text) {
  if (part < 0 || part >= kStatusBarParts) return;
  std::lock_guard<std::mutex> hold(g_status_bar.lock);
  const char* value = text != nullptr ? text : "";
  // The clock is written every 100 ms but changes once a second; a reader
  // (the console's streams) should hear only of real changes.
  if (g_status_bar.parts[part] == value) return;
  g_status_bar.parts[part] = value;
  ++g_status_bar.version;
}

ViewChanges view_changes_since(ViewId view, uint64_t since) {
  ViewChanges out{};
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  ensure_built(view, v);
  out.version = v.version;
  out.first_serial = v.dropped;
  out.row_count = v.rows.size();
  for (int i = 0; i < v.column_count; ++i) {
    out.columns.push_back({v.columns[i].title, v.columns[i].width, v.columns[i].align});
  }
  for (size_t i = 0; i < v.rows.size(); ++i) {
    if (v.rows[i].changed > since) out.rows.push_back({v.dropped + i, v.rows[i].cells});
  }
  return out;
}

uint64_t view_version(ViewId view) {
  ListView& v = view_of(view);
  std::lock_guard<std::mutex> hold(v.lock);
  return v.version;
}

StatusBarSnapshot status_bar_snapshot() {
  StatusBarSnapshot out;
  std::lock_guard<std::mutex> hold(g_status_bar.lock);
  out.version = g_status_bar.version;
  for (int i = 0; i < kStatusBarParts; ++i) out.parts[i] = g_status_bar.parts[i];
  return out;
}

void views_reset_for_test() {
  for (int i = 0; i < kViewCount; ++i) {
    ListView& v = g_views[i];
    std::lock_guard<std::mutex> hold(v.lock);
    v.rows.clear();
    v.dropped = 0;
    build_locked(static_cast<ViewId>(i), v, [](const ColumnSpec& c) { return c.width; });
  }
  std::lock_guard<std::mutex> hold(g_status_bar.lock);
  for (std::string& part : g_status_bar.parts) part.clear();
  ++g_status_bar.version;
}

}  // namespace tenvarix::common

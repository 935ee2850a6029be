/*
 * Checks the list views and the status bar through their public functions: rows go in by logging,
 * by the set-view helpers or by direct puts, and come back as single cells, joined row text or
 * change snapshots. Before each test the fixture binds the config store to an INI path in a fresh
 * directory and resets the views, so expected row serials count from 0. A row's index is its
 * position among the rows still kept, while its serial goes on counting when old rows are dropped.
 * Column widths travel from the INI through view_build and back through view_save_widths, and
 * version numbers let a reader ask for what changed since its last look.
 */
#include "common/views.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/config_store.h"
#include "common/event_log.h"
#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

class ViewsTest : public ::testing::Test {
 protected:
  // No INI file exists yet when this runs; a test that needs stored widths writes one and then
  // calls view_build itself.
  void SetUp() override {
    config_bind(ini_.c_str());
    views_reset_for_test();
  }
  // Runs before the members are destroyed, so the store is rebound before dir_ removes the
  // directory.
  void TearDown() override { config_bind(""); }

  // Must stay declared before ini_, whose initialiser calls dir_.file().
  TempDir dir_;
  std::string ini_ = dir_.file("tenvarix.ini");
};

TEST_F(ViewsTest, BuiltInColumnTables) {
  const struct {
    ViewId view;
    const char* section;
    std::string titles;  // title/width/align of each column
  } cases[] = {
      {ViewId::kLog, "LogListView", "*/18/0 DateTime/114/2 Event/460/0 Remark/60/0 "},
      {ViewId::kStatus, "StatusListView",
       "CH/32/0 Mode/45/2 Number/100/0 QlIP/100/2 port/48/2 sq/48/2 state/60/2 remote/140/2 "},
      {ViewId::kSet, "SetListView", "*/100/0 Item/150/2 Data/150/2 "},
      {ViewId::kEvent, "EventListView",
       "*/32/0 id/60/2 ch/26/2 cimi/105/2 lan/212/2 dir/32/2 mobile/96/2 tStart/128/2 "
       "tAns/50/2 tEnd/50/2 state/100/2 remark/100/2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(view_name(c.view));
    EXPECT_STREQ(view_ini_section(c.view), c.section);
    std::string got;
    for (const ColumnSpec* col = view_builtin_columns(c.view); col->width != 0; ++col) {
      got += std::string(col->title) + "/" + std::to_string(col->width) + "/" + std::to_string(col->align) + " ";
    }
    EXPECT_EQ(got, c.titles);
  }
}

TEST_F(ViewsTest, The257thEventDropsTheFirst) {
  for (int i = 1; i <= 257; ++i) log_event("event %d", i);
  EXPECT_EQ(view_row_count(ViewId::kLog), 256);
  EXPECT_EQ(view_cell(ViewId::kLog, 0, 2), "event 2");
  EXPECT_EQ(view_cell(ViewId::kLog, 255, 2), "event 257");
  EXPECT_EQ(view_cell(ViewId::kLog, 255, 0), "");
  EXPECT_EQ(view_cell(ViewId::kLog, 255, 3), "");
  EXPECT_EQ(view_cell(ViewId::kLog, 255, 1).size(), 17u);  // "yy/mm/dd hh:mm:ss"
  // Version 0 precedes every change, so this returns all rows kept. Event i has serial i - 1:
  // "event 1" (serial 0) is gone, and serials 1 to 256 remain.
  const ViewChanges all = view_changes_since(ViewId::kLog, 0);
  EXPECT_EQ(all.first_serial, 1u);
  EXPECT_EQ(all.row_count, 256u);
  EXPECT_EQ(all.rows.front().serial, 1u);
  EXPECT_EQ(all.rows.back().serial, 256u);
}

// Past the cap a new row takes the place of the dropped one; none of the
// dropped row's texts may show through in the cells the new row leaves out.
TEST_F(ViewsTest, RowsAddedPastTheCapStartWithEmptyCells) {
  // Fills the view exactly to its cap with all four cells set, so that each later row has old
  // texts to replace.
  for (int i = 0; i < kViewRowCap; ++i) {
    const std::string n = std::to_string(i);
    const char* full[4] = {"*", n.c_str(), "a long text that does not fit a short string", "remark"};
    view_add_row(ViewId::kLog, full, 4);
  }
  // Goes 40 past a full turn: every filled row is replaced, and then the first 40 short rows as
  // well.
  for (int i = 0; i < kViewRowCap + 40; ++i) {
    const std::string n = "short " + std::to_string(i);
    const char* one[1] = {n.c_str()};
    view_add_row(ViewId::kLog, one, 1);
  }
  const ViewChanges all = view_changes_since(ViewId::kLog, 0);
  ASSERT_EQ(all.rows.size(), static_cast<size_t>(kViewRowCap));
  EXPECT_EQ(all.first_serial, static_cast<uint64_t>(kViewRowCap + 40));
  for (size_t i = 0; i < all.rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all.rows[i].serial, all.first_serial + i);
    // With the cap at 256, 552 rows were added in all and the oldest kept has serial 552 - 256 =
    // 296. It is row 40 of the second loop, hence i + 40.
    EXPECT_EQ(all.rows[i].cells, (std::vector<std::string>{"short " + std::to_string(i + 40), "", "", ""}));
  }
}

TEST_F(ViewsTest, EventTextIsCutAt255AndPercentSignsStay) {
  log_event("%s", std::string(300, 'y').c_str());
  EXPECT_EQ(view_cell(ViewId::kLog, 0, 2), std::string(255, 'y'));
  // The text goes in as an argument, never as the format. Were the finished line formatted a
  // second time, %d and %s would read arguments that do not exist and %n would write through one.
  const char* from_network = "100% %d %s %n";
  log_event("got %s", from_network);
  EXPECT_EQ(view_cell(ViewId::kLog, 1, 2), "got 100% %d %s %n");
}

TEST_F(ViewsTest, SetRowsHaveThreeCells) {
  set_view_add("[NotifyTo]", "URL", "127.0.2.1");
  set_view_add_int("[NotifyTo]", "Port", 9000);
  set_view_add_item("Active", "1");
  set_view_add_item_int("Total", -3);
  // An item with two empty texts still takes a row, which makes the count 5.
  set_view_add_item("", "");
  ASSERT_EQ(view_row_count(ViewId::kSet), 5);
  const char* expected[5][3] = {{"[NotifyTo]", "URL", "127.0.2.1"},
                                {"[NotifyTo]", "Port", "9000"},
                                {"", "Active", "1"},
                                {"", "Total", "-3"},
                                {"", "", ""}};
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(view_cell(ViewId::kSet, r, c), expected[r][c]) << r << c;
  }
}

TEST_F(ViewsTest, PutRowRewritesOrAppendsAtTheEnd) {
  view_put_row(ViewId::kStatus, 0, {" 1", "0", "100"});
  view_put_row(ViewId::kStatus, 1, {" 2", "1", "200"});
  view_put_row(ViewId::kStatus, 7, {" 8", "1", "800"});  // beyond the end: index 2
  view_put_row(ViewId::kStatus, 0, {" 1", "1"});         // existing: only the texts given
  ASSERT_EQ(view_row_count(ViewId::kStatus), 3);
  EXPECT_EQ(view_cell(ViewId::kStatus, 0, 1), "1");
  EXPECT_EQ(view_cell(ViewId::kStatus, 0, 2), "100");
  EXPECT_EQ(view_cell(ViewId::kStatus, 1, 2), "200");
  EXPECT_EQ(view_cell(ViewId::kStatus, 2, 0), " 8");
}

TEST_F(ViewsTest, SetCellIgnoresMissingRowsAndColumns) {
  view_put_row(ViewId::kSet, 0, {"a", "b", "c"});
  // Taken once the row exists, so an unchanged version proves that the three calls below touched
  // nothing. Row 1 and column 3 are the first indexes past the end.
  const uint64_t before = view_version(ViewId::kSet);
  view_set_cell(ViewId::kSet, 1, 0, "x");
  view_set_cell(ViewId::kSet, 0, 3, "x");
  view_set_cell(ViewId::kSet, -1, 0, "x");
  EXPECT_EQ(view_version(ViewId::kSet), before);
  view_set_cell(ViewId::kSet, 0, 2, "z");
  EXPECT_EQ(view_cell(ViewId::kSet, 0, 2), "z");
}

TEST_F(ViewsTest, RowTextHoldsEveryColumnCutAt63) {
  const std::string long_cell(70, 'n');
  view_put_row(ViewId::kStatus, 0, {" 1", "0", long_cell.c_str(), "127.0.1.1", "5060", "-", "-s-", "-r-"});
  char line[1024];
  view_row_text(ViewId::kStatus, 0, line, sizeof line);
  // The line is one space, then each cell followed by two spaces; the second space in front of the
  // 1 belongs to the cell " 1". The 70-character cell is cut to 63.
  EXPECT_EQ(std::string(line), "  1  0  " + std::string(63, 'n') + "  127.0.1.1  5060  -  -s-  -r-  ");
  view_put_row(ViewId::kStatus, 1, {" 2"});
  view_row_text(ViewId::kStatus, 1, line, sizeof line);
  // Cells never given still count as empty columns: two spaces after " 2", then two for each of
  // the other seven.
  EXPECT_EQ(std::string(line), "  2" + std::string(2 + 7 * 2, ' '));
  view_row_text(ViewId::kStatus, 5, line, sizeof line);
  EXPECT_STREQ(line, "");
  char small[6];
  // Six bytes hold the first five characters and the terminator, so a short buffer cuts the line
  // but leaves it terminated.
  view_row_text(ViewId::kStatus, 0, small, sizeof small);
  EXPECT_STREQ(small, "  1  ");
}

TEST_F(ViewsTest, StoredZeroWidthEndsTheColumns) {
  // Section and key are spelled in another case than the built-in names, yet must match. Event=0
  // ends the list there, so Remark behind it goes too and two columns are left.
  const std::string before = "[loglistview]\r\ndatetime=90\r\nEvent=0\r\n";
  write_bytes(ini_, before);
  view_build(ViewId::kLog);
  EXPECT_EQ(read_bytes(ini_), before);  // building reads without write-back
  const ViewChanges view = view_changes_since(ViewId::kLog, 0);
  ASSERT_EQ(view.columns.size(), 2u);
  EXPECT_EQ(view.columns[1].title, "DateTime");
  EXPECT_EQ(view.columns[1].width, 90);
  log_event("unseen");
  EXPECT_EQ(view_cell(ViewId::kLog, 0, 1).empty(), false);
  EXPECT_EQ(view_cell(ViewId::kLog, 0, 2), "");
  view_save_widths(ViewId::kLog, ini_.c_str());
  // Saving covers the built columns: datetime keeps its line and spelling, and the missing * is
  // added at the end of the section. Event=0 stays as it was, so the next build ends at the same
  // place.
  EXPECT_EQ(read_bytes(ini_), "[loglistview]\r\ndatetime=90\r\nEvent=0\r\n*=18\r\n");
}

TEST_F(ViewsTest, DraggedWidthsAreSavedAndInForceNextStart) {
  view_build(ViewId::kSet);
  view_set_column_width(ViewId::kSet, 2, 222);
  view_set_column_width(ViewId::kSet, 3, 50);  // not built
  view_set_column_width(ViewId::kSet, 1, -5);  // negative
  view_save_widths(ViewId::kSet, ini_.c_str());
  EXPECT_EQ(read_bytes(ini_), "[SetListView]\r\n*=100\r\nItem=150\r\nData=222\r\n");
  // Drops the widths held in memory, so the 222 below can come only from the INI.
  views_reset_for_test();
  view_build(ViewId::kSet);
  EXPECT_EQ(view_changes_since(ViewId::kSet, 0).columns[2].width, 222);
}

TEST_F(ViewsTest, ChangesSinceGivesOnlyRowsChangedAfter) {
  view_put_row(ViewId::kEvent, 0, {"  1"});
  view_put_row(ViewId::kEvent, 1, {"  2"});
  view_put_row(ViewId::kEvent, 2, {"  3"});
  const uint64_t seen = view_version(ViewId::kEvent);
  EXPECT_TRUE(view_changes_since(ViewId::kEvent, seen).rows.empty());
  view_set_cell(ViewId::kEvent, 1, 10, "ANSWER");
  view_set_cell(ViewId::kEvent, 2, 10, "END");
  const ViewChanges changes = view_changes_since(ViewId::kEvent, seen);
  // Each accepted cell change raises the version by one.
  EXPECT_EQ(changes.version, seen + 2);
  EXPECT_EQ(changes.row_count, 3u);
  ASSERT_EQ(changes.rows.size(), 2u);
  EXPECT_EQ(changes.rows[0].serial, 1u);
  EXPECT_EQ(changes.rows[0].cells[10], "ANSWER");
  EXPECT_EQ(changes.rows[1].serial, 2u);
  // A changed row comes back whole, with all 12 cells, although one was set. Row 0 is left out but
  // still counted in row_count.
  EXPECT_EQ(changes.rows[1].cells.size(), 12u);
}

TEST_F(ViewsTest, CapHoldsWhenManyThreadsLog) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) set_view_add_item_int(std::to_string(t).c_str(), i);
    });
  }
  // All writers must be done before the snapshot, or its version could differ from the one read
  // after it.
  for (std::thread& thread : threads) thread.join();
  const ViewChanges all = view_changes_since(ViewId::kSet, 0);
  EXPECT_EQ(all.row_count, 256u);
  // 800 rows were added, so serials 544 to 799 remain. The threads interleave freely, which is why
  // serials are checked for gaps and repeats but texts are not.
  EXPECT_EQ(all.first_serial, static_cast<uint64_t>(kThreads * kEach - 256));
  EXPECT_EQ(all.version, view_version(ViewId::kSet));
  for (size_t i = 0; i < all.rows.size(); ++i) EXPECT_EQ(all.rows[i].serial, all.first_serial + i);
}

TEST_F(ViewsTest, StatusBarParts) {
  // Versions are compared with this starting value rather than with a fixed number. Parts 5 and -1
  // do not exist and must not raise it, so four calls add 2.
  const uint64_t before = status_bar_snapshot().version;
  status_bar_text(1, "127.0.0.1");
  status_bar_text(2, "idle 8");
  status_bar_text(5, "ignored");
  status_bar_text(-1, "ignored");
  const StatusBarSnapshot bar = status_bar_snapshot();
  EXPECT_EQ(bar.version, before + 2);
  EXPECT_EQ(bar.parts[1], "127.0.0.1");
  EXPECT_EQ(bar.parts[2], "idle 8");
  EXPECT_EQ(bar.parts[0], "");
}

}  // namespace
}  // namespace tenvarix::common

// The Event view rows of the CDR records.
#include <string>

#include "cdr/cdr_event_row.h"
#include "cdr/cdr_table.h"
#include "cdr_test_env.h"
#include "common/views.h"

namespace tenvarix::cdr::test {
namespace {

// Checks what the Event view shows once CDR reports have gone through the datagram handler. After
// the first test, which looks at a freshly reset view, the tests pass report bodies to feed() and
// read the shared view back through this helper, by zero-based row and column. The fixture resets
// the CDR table for every test, so the first pair of id and ch lands in row 0.
std::string cell(int row, int column) { return common::view_cell(common::ViewId::kEvent, row, column); }

TEST_F(CdrTestEnv, ResetNumbersAll256RowsRightAligned) {
  ASSERT_EQ(common::view_row_count(common::ViewId::kEvent), kCdrMinRecords);
  EXPECT_EQ(cell(0, kEventColNumber), "  1");
  EXPECT_EQ(cell(41, kEventColNumber), " 42");
  EXPECT_EQ(cell(255, kEventColNumber), "256");
  // A second reset rewrites the first cells instead of adding rows.
  common::view_set_cell(common::ViewId::kEvent, 3, kEventColNumber, "x");
  cdr_reset_table();
  EXPECT_EQ(common::view_row_count(common::ViewId::kEvent), kCdrMinRecords);
  EXPECT_EQ(cell(3, kEventColNumber), "  4");
}

TEST_F(CdrTestEnv, LanCellJoinsQuotedNameAndUrl) {
  const struct {
    const char* fields;
    const char* lan;
  } cases[] = {
      {"iname=Bob; iurl=sip:201@pbx", "\"Bob\" sip:201@pbx"},
      {"iname=Bob", "\"Bob\" "},
      {"iurl=sip:201@pbx", "sip:201@pbx"},
      {"omob=123", ""},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // A new id makes a new pair although ch stays 1, so case 0 fills row 0 and case 3 fills row 3.
    const std::string id = "d" + std::to_string(row);
    feed("id=" + id + "; ch=1; seq=1; tsec=10; state=LanCallin; " + c.fields);
    EXPECT_EQ(cell(row, kEventColLan), c.lan);
    EXPECT_EQ(cell(row, kEventColDir), ">");
    EXPECT_EQ(cell(row, kEventColId), id);
    ++row;
  }
}

TEST_F(CdrTestEnv, RowShowsTheCallAndANewCallClearsIt) {
  feed("id=gw; ch=4; seq=1; tsec=1000; state=MobileCallin; imob=139; ourl=sip:9@pbx; cimi=460");
  feed("id=gw; ch=4; seq=2; tsec=1003; state=MobileListen");
  feed("id=gw; ch=4; seq=3; tsec=1009; state=MobileEnd");
  EXPECT_EQ(cell(0, kEventColCh), "4");
  EXPECT_EQ(cell(0, kEventColCimi), "460");
  EXPECT_EQ(cell(0, kEventColDir), "<");
  EXPECT_EQ(cell(0, kEventColLan), "sip:9@pbx");
  EXPECT_EQ(cell(0, kEventColMobile), "139");
  // tsec is read as hex: 0x1000 is 4096 seconds, or 01:08:16. The answer is shown relative to it,
  // so 0x1003 gives +3.
  EXPECT_EQ(cell(0, kEventColStart), "1970/01/01 01:08:16");
  EXPECT_EQ(cell(0, kEventColAnswer), "+3");
  EXPECT_EQ(cell(0, kEventColEnd), "+9");
  EXPECT_EQ(cell(0, kEventColState), "MobileEnd");

  // The same pair keeps row 0, so the new call must empty the cells it has no value for yet.
  feed("id=gw; ch=4; seq=4; tsec=2000; state=LanRing");
  for (int column : {kEventColCimi, kEventColLan, kEventColMobile, kEventColAnswer, kEventColEnd}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(cell(0, column), "");
  }
  EXPECT_EQ(cell(0, kEventColDir), ">");
  EXPECT_EQ(cell(0, kEventColStart), "1970/01/01 02:16:32");
  EXPECT_EQ(cell(0, kEventColState), "LanCallin");
}

TEST_F(CdrTestEnv, EmptyStateKeepsTheStateCell) {
  feed("id=gw; ch=1; seq=1; tsec=5; state=StandBy");
  feed("id=gw; ch=1; seq=2; tsec=6");
  EXPECT_EQ(cell(0, kEventColState), "StandBy");
  // The record takes the empty state while the view keeps the last text, so the two may differ.
  EXPECT_STREQ(cdr_record(0).state, "");
}

}  // namespace
}  // namespace tenvarix::cdr::test

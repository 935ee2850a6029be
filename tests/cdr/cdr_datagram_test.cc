// Report fields, retransmissions and acknowledgements of the datagram handler.
#include <string>

#include "cdr/cdr_datagram.h"
#include "cdr/cdr_files.h"
#include "cdr/cdr_report.h"
#include "cdr/cdr_table.h"
#include "cdr_test_env.h"
#include "common/metrics.h"
#include "common/test_support.h"
#include "common/views.h"

namespace tenvarix::cdr::test {
namespace {

// tsec is read as at most eight hex digits and stops at the first other character: 12g4 gives
// 0x12, and a leading blank gives 0. ch is decimal, may follow a blank or a minus sign, and is 0
// when no number stands there. The id keeps its leading blanks and is cut to 31 characters.
TEST(CdrReportFields, NumberAndTextRules) {
  const struct {
    const char* body;
    uint32_t tsec;
    int32_t ch;
    const char* id;
  } cases[] = {
      {"id=a; ch=007; seq=1; tsec=1a2B", 0x1a2b, 7, "a"},
      {"id=a; ch= 12; seq=1; tsec=123456789", 0x12345678, 12, "a"},
      {"id=a; ch=x1; seq=1; tsec=12g4", 0x12, 0, "a"},
      {"id=a; ch=-3; seq=1; tsec= 12", 0, -3, "a"},
      {"tsec=0; seq=1; ch=2; id= lead", 0, 2, " lead"},
      // The first "id=" is inside the iname value and supplies the id.
      {"iname=Guid=x; id=real; ch=1; seq=1; tsec=1", 1, 1, "x"},
      {"id=0123456789012345678901234567890123456789; ch=1; seq=1; tsec=1", 1, 1, "0123456789012345678901234567890"},
      {"id=a\r\nch=5\r\nseq=1\r\ntsec=ff", 0xff, 5, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CdrReport report;
    ASSERT_TRUE(cdr_read_key_fields(c.body, report));
    EXPECT_EQ(report.tsec, c.tsec);
    EXPECT_EQ(report.ch, c.ch);
    EXPECT_STREQ(report.id, c.id);
  }
}

// Each of the first four bodies lacks one of id, ch, seq and tsec. The last one has them all but
// spells TSEC in capitals, which does not count, as field names are case-sensitive.
TEST(CdrReportFields, RequiredFieldMissing) {
  for (const char* body : {"ch=1; seq=1; tsec=1", "id=a; seq=1; tsec=1", "id=a; ch=1; tsec=1", "id=a; ch=1; seq=1",
                           "id=a; ch=1; seq=1; TSEC=1"}) {
    SCOPED_TRACE(body);
    CdrReport report;
    EXPECT_FALSE(cdr_read_key_fields(body, report));
  }
}

TEST(CdrReportFields, TextsAreCutToTheirWidth) {
  const std::string url(80, 'u');
  const std::string name(40, 'n');
  const std::string body = "id=a; ch=1; seq=1; tsec=1; iurl=" + url + "; iname=" + name + "; try=4";
  CdrReport report;
  ASSERT_TRUE(cdr_read_key_fields(body.c_str(), report));
  cdr_read_detail_fields(body.c_str(), report);
  // Of 80 characters 63 are kept, and of the name's 40 only 31. The try field behind them must
  // still be read correctly.
  EXPECT_EQ(std::string(report.iurl), url.substr(0, 63));
  EXPECT_EQ(std::string(report.iname), name.substr(0, 31));
  EXPECT_EQ(report.try_count, 4);
  EXPECT_STREQ(report.ourl, "");
}

// The steps share one table, so their order matters. A repeated seq is acknowledged again but not
// stored again. ntry appears only for a new report whose try is above 1: seq 2 with try=3 gets it
// the first time and not on its repetition.
TEST_F(CdrTestEnv, AcknowledgementsOfNewAndRepeatedReports) {
  const struct {
    const char* body;
    const char* ack;  // "" for no answer
  } steps[] = {
      {"id=gw1; ch=3; seq=1; tsec=1000; state=LanCallin", "[CDR]:  id=gw1; ch=3; seq=1; status=ACK\r\n"},
      {"id=gw1; ch=3; seq=1; tsec=1000; state=LanCallin", "[CDR]:  id=gw1; ch=3; seq=1; status=ACK\r\n"},
      {"id=gw1; ch=3; seq=2; try=3; tsec=1001; state=LanListen", "[CDR]:  id=gw1; ch=3; seq=2; ntry=3; status=ACK\r\n"},
      {"id=gw1; ch=3; seq=2; try=3; tsec=1001; state=LanListen", "[CDR]:  id=gw1; ch=3; seq=2; status=ACK\r\n"},
      {"id=gw1; ch=3; seq=3; try=1; tsec=1002", "[CDR]:  id=gw1; ch=3; seq=3; status=ACK\r\n"},
      {"id=gw1; ch=3; seq=4; try=0; tsec=1003", "[CDR]:  id=gw1; ch=3; seq=4; status=ACK\r\n"},
      {"id=gw1; ch=3; tsec=1003", ""},
      // A fresh record's seq is 0: acknowledged, not kept.
      {"id=gw2; ch=1; seq=0; tsec=5; state=LanCallin", "[CDR]:  id=gw2; ch=1; seq=0; status=ACK\r\n"},
      {"id=0123456789012345678901234567890123456789; ch=1; seq=1; tsec=1",
       "[CDR]:  id=0123456789012345678901234567890; ch=1; seq=1; status=ACK\r\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.body);
    EXPECT_EQ(feed(s.body), s.ack);
  }
  // The number in brackets is the record's index. The gw2 report with seq 0 left no line and took
  // no record, so the long id gets record 1. Its raw line keeps all 40 characters, although the
  // acknowledgement carries 31.
  EXPECT_EQ(cdr_file(kPinnedRawFile),
            "[0]: id=gw1; ch=3; seq=1; tsec=1000; state=LanCallin\r\n"
            "[0]: id=gw1; ch=3; seq=2; try=3; tsec=1001; state=LanListen\r\n"
            "[0]: id=gw1; ch=3; seq=3; try=1; tsec=1002\r\n"
            "[0]: id=gw1; ch=3; seq=4; try=0; tsec=1003\r\n"
            "[1]: id=0123456789012345678901234567890123456789; ch=1; seq=1; tsec=1\r\n");
  // The last two reports carried no state, which clears the stored one.
  EXPECT_STREQ(cdr_record(0).state, "");
  EXPECT_EQ(cdr_record(0).seq, 4);
}

TEST_F(CdrTestEnv, EmptyIdIsIgnoredAndLeavesTheFreeRecordAlone) {
  EXPECT_EQ(feed("id=; ch=1; seq=7; tsec=100; state=LanCallin"), "");
  // Had seq 7 been stored in the free record, the first report of gw9 below would look like a
  // repetition: acknowledged, but never written.
  EXPECT_EQ(cdr_record(0).seq, 0);
  EXPECT_EQ(cdr_file(kPinnedRawFile), "");
  // The next pair's first report with that seq is still kept.
  EXPECT_EQ(feed("id=gw9; ch=1; seq=7; tsec=100; state=LanCallin"), "[CDR]:  id=gw9; ch=1; seq=7; status=ACK\r\n");
  EXPECT_STREQ(cdr_record(0).state, "LanCallin");
  EXPECT_EQ(cdr_file(kPinnedRawFile), "[0]: id=gw9; ch=1; seq=7; tsec=100; state=LanCallin\r\n");
}

TEST_F(CdrTestEnv, TableHolds256PairsAndRefusesThe257th) {
  for (int i = 0; i < kCdrMinRecords; ++i) {
    // Spreads the pairs over 32 devices with 8 channels each, so the last one, i = 255, is dev31
    // with channel 7.
    const std::string id = "dev" + std::to_string(i / 8);
    const std::string ch = std::to_string(i % 8);
    ASSERT_NE(feed("id=" + id + "; ch=" + ch + "; seq=1; tsec=1; state=StandBy"), "") << i;
  }
  EXPECT_EQ(common::view_cell(common::ViewId::kEvent, 255, 1), "dev31");
  EXPECT_EQ(common::view_cell(common::ViewId::kEvent, 255, 2), "7");
  // A new pair gets no answer when the table is full, while the pairs already in it are still
  // served.
  EXPECT_EQ(feed("id=dev32; ch=0; seq=1; tsec=1; state=StandBy"), "");
  EXPECT_EQ(feed("id=dev31; ch=7; seq=2; tsec=2; state=Idle"), "[CDR]:  id=dev31; ch=7; seq=2; status=ACK\r\n");
  EXPECT_STREQ(cdr_record(255).state, "Idle");
}

// ---------------------------------------------------------------------------
// A report is acknowledged only once what it must leave on file is there
// whole. A file size limit makes a write stop partway, as a full disk does.

using common::testing::FileSizeLimit;

// Matches part of the text, so a search for "CDR: write fail" also finds rows that add a reason in
// brackets.
int log_rows_with(const std::string& text) {
  int n = 0;
  for (int row = 0; row < common::view_row_count(common::ViewId::kLog); ++row) {
    if (common::view_cell(common::ViewId::kLog, row, 2).find(text) != std::string::npos) ++n;
  }
  return n;
}

class CdrWriteFailTest : public CdrTestEnv {
 protected:
  void SetUp() override {
    // The base fixture is set up first; the counters are then cleared because the tests compare
    // absolute values.
    CdrTestEnv::SetUp();
    common::metrics_reset_for_test();
  }
  // Room for `bytes` more in the raw file as it stands.
  rlim_t raw_room(size_t bytes) const { return cdr_file(kPinnedRawFile).size() + bytes; }
  static uint64_t failures() { return common::metrics_value(common::Counter::kCdrWriteFailures); }
  static uint64_t lines() { return common::metrics_value(common::Counter::kCdrLines); }
};

// The second raw line needs 74 bytes with its prefix and line end but finds room for 20, so the
// write stops partway and the part already written has to be removed again.
TEST_F(CdrWriteFailTest, ARawLineThatDoesNotFitIsNotAcknowledgedAndLeavesNothing) {
  const std::string first = "id=gw1; ch=1; seq=1; tsec=1000; state=Idle";
  const std::string second = "id=gw1; ch=1; seq=2; tsec=1001; state=StandBy; cimi=460001234567890";
  ASSERT_EQ(feed(first), "[CDR]:  id=gw1; ch=1; seq=1; status=ACK\r\n");
  {
    FileSizeLimit limit(raw_room(20));
    EXPECT_EQ(feed(second), "");
    // Sent twice on purpose: if the failed attempt had stored seq 2, this one would pass for a
    // repetition and be acknowledged with nothing on file.
    EXPECT_EQ(feed(second), "");
  }
  EXPECT_EQ(cdr_file(kPinnedRawFile), "[0]: " + first + "\r\n");
  EXPECT_EQ(cdr_record(0).seq, 1);
  EXPECT_STREQ(cdr_record(0).state, "Idle");
  EXPECT_EQ(common::view_cell(common::ViewId::kEvent, 0, 10), "Idle");
  EXPECT_EQ(failures(), 2u);
  // Two failures are counted but only one line is logged, since they belong to one episode. The
  // next check shows that this same line names the reason.
  EXPECT_EQ(log_rows_with("CDR: write fail"), 1);
  EXPECT_EQ(log_rows_with("CDR: write fail (File too large)"), 1);

  // The device's repetition, once there is room, is a new report.
  EXPECT_EQ(feed(second), "[CDR]:  id=gw1; ch=1; seq=2; status=ACK\r\n");
  EXPECT_EQ(feed(second), "[CDR]:  id=gw1; ch=1; seq=2; status=ACK\r\n");
  EXPECT_EQ(cdr_file(kPinnedRawFile), "[0]: " + first + "\r\n[0]: " + second + "\r\n");
  EXPECT_STREQ(cdr_record(0).cimi, "460001234567890");

  // A later failure is a new episode, with a line of its own.
  {
    FileSizeLimit limit(raw_room(5));
    EXPECT_EQ(feed("id=gw1; ch=1; seq=3; tsec=1002; state=Idle"), "");
  }
  // The successful write in between ended the first episode, so the log gains a second line while
  // the counter goes from 2 to 3.
  EXPECT_EQ(log_rows_with("CDR: write fail"), 2);
  EXPECT_EQ(failures(), 3u);
}

TEST_F(CdrWriteFailTest, AClosingReportWhoseCdrLineFailsIsTakenBackWhole) {
  for (const char* body :
       {"id=gw1; ch=2; seq=1; tsec=1000; state=LanCallin; omob=5551234",
        "id=gw1; ch=2; seq=2; tsec=100A; state=LanListen", "id=gw1; ch=2; seq=3; tsec=1064; state=LanEnd"}) {
    ASSERT_NE(feed(body), "") << body;
  }
  // A size limit counts per file: the CDR file is made the longer one.
  const std::string earlier_line(600, 'p');
  ASSERT_EQ(cdr_append_line("%s", earlier_line.c_str()).error, 0);
  const std::string cdr_before = earlier_line + "\r\n";
  const std::string raw_before = cdr_file(kPinnedRawFile);
  const std::string ending = "id=gw1; ch=2; seq=4; tsec=1070; state=Ending";
  {
    // The raw line fits; the CDR line does not.
    FileSizeLimit limit(raw_room(60));
    EXPECT_EQ(feed(ending), "");
  }
  // The raw line had been written before the CDR line failed, so it must be taken out again;
  // otherwise the repetition would put it on file twice.
  EXPECT_EQ(cdr_file(kPinnedRawFile), raw_before);
  EXPECT_EQ(cdr_file(kPinnedCdrFile), cdr_before);
  // The call stays open with its earlier state and seq 3, so the same report sent again counts as
  // new and can still close it.
  EXPECT_EQ(cdr_record(0).pending, 'Y');
  EXPECT_STREQ(cdr_record(0).state, "LanEnd");
  EXPECT_EQ(cdr_record(0).seq, 3);
  // The filler line was appended directly and the call's own line failed, so neither counts as a
  // CDR line.
  EXPECT_EQ(lines(), 0u);
  EXPECT_EQ(failures(), 1u);

  EXPECT_EQ(feed(ending), "[CDR]:  id=gw1; ch=2; seq=4; status=ACK\r\n");
  EXPECT_EQ(cdr_file(kPinnedRawFile), raw_before + "[0]: " + ending + "\r\n");
  // The line is complete on the second attempt because the failed one left the call's data
  // untouched: the answer at 100A gives +10 and the end at 1064 gives +100.
  EXPECT_EQ(cdr_file(kPinnedCdrFile),
            cdr_before +
                "id=gw1; ch=2; dir=L2M; omob=5551234; tStart=00001000(1970/01/01 01:08:16); tAnswer=+10; "
                "tEnd=+100; state=LanEnd\r\n");
  EXPECT_EQ(cdr_record(0).pending, 'N');
  EXPECT_EQ(lines(), 1u);
}

}  // namespace
}  // namespace tenvarix::cdr::test

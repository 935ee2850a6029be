// Report fields, retransmissions and acknowledgements of the datagram handler.
#include <string>

#include "cdr/cdr_datagram.h"
#include "cdr/cdr_report.h"
#include "cdr/cdr_table.h"
#include "cdr_test_env.h"
#include "common/views.h"

namespace tenvarix::cdr::test {
namespace {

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
      {"id=0123456789012345678901234567890123456789; ch=1; seq=1; tsec=1", 1, 1,
       "0123456789012345678901234567890"},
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

TEST(CdrReportFields, RequiredFieldMissing) {
  for (const char* body : {"ch=1; seq=1; tsec=1", "id=a; seq=1; tsec=1", "id=a; ch=1; tsec=1",
                           "id=a; ch=1; seq=1", "id=a; ch=1; seq=1; TSEC=1"}) {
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
  EXPECT_EQ(std::string(report.iurl), url.substr(0, 63));
  EXPECT_EQ(std::string(report.iname), name.substr(0, 31));
  EXPECT_EQ(report.try_count, 4);
  EXPECT_STREQ(report.ourl, "");
}

TEST_F(CdrTestEnv, AcknowledgementsOfNewAndRepeatedReports) {
  const struct {
    const char* body;
    const char* ack;  // "" for no answer
  } steps[] = {
      {"id=gw1; ch=3; seq=1; tsec=1000; state=LanCallin",
       "[CDR]:  id=gw1; ch=3; seq=1; status=ACK\r\n"},
      {"id=gw1; ch=3; seq=1; tsec=1000; state=LanCallin",
       "[CDR]:  id=gw1; ch=3; seq=1; status=ACK\r\n"},
      {"id=gw1; ch=3; seq=2; try=3; tsec=1001; state=LanListen",
       "[CDR]:  id=gw1; ch=3; seq=2; ntry=3; status=ACK\r\n"},
      {"id=gw1; ch=3; seq=2; try=3; tsec=1001; state=LanListen",
       "[CDR]:  id=gw1; ch=3; seq=2; status=ACK\r\n"},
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
  EXPECT_EQ(cdr_file(kPinnedRawFile),
            "[0]: id=gw1; ch=3; seq=1; tsec=1000; state=LanCallin\r\n"
            "[0]: id=gw1; ch=3; seq=2; try=3; tsec=1001; state=LanListen\r\n"
            "[0]: id=gw1; ch=3; seq=3; try=1; tsec=1002\r\n"
            "[0]: id=gw1; ch=3; seq=4; try=0; tsec=1003\r\n"
            "[1]: id=0123456789012345678901234567890123456789; ch=1; seq=1; tsec=1\r\n");
  EXPECT_STREQ(cdr_record(0).state, "");
  EXPECT_EQ(cdr_record(0).seq, 4);
}

TEST_F(CdrTestEnv, EmptyIdIsIgnoredAndLeavesTheFreeRecordAlone) {
  EXPECT_EQ(feed("id=; ch=1; seq=7; tsec=100; state=LanCallin"), "");
  EXPECT_EQ(cdr_record(0).seq, 0);
  EXPECT_EQ(cdr_file(kPinnedRawFile), "");
  // The next pair's first report with that seq is still kept.
  EXPECT_EQ(feed("id=gw9; ch=1; seq=7; tsec=100; state=LanCallin"),
            "[CDR]:  id=gw9; ch=1; seq=7; status=ACK\r\n");
  EXPECT_STREQ(cdr_record(0).state, "LanCallin");
  EXPECT_EQ(cdr_file(kPinnedRawFile), "[0]: id=gw9; ch=1; seq=7; tsec=100; state=LanCallin\r\n");
}

TEST_F(CdrTestEnv, TableHolds256PairsAndRefusesThe257th) {
  for (int i = 0; i < kCdrRecords; ++i) {
    const std::string id = "dev" + std::to_string(i / 8);
    const std::string ch = std::to_string(i % 8);
    ASSERT_NE(feed("id=" + id + "; ch=" + ch + "; seq=1; tsec=1; state=StandBy"), "") << i;
  }
  EXPECT_EQ(common::view_cell(common::ViewId::kEvent, 255, 1), "dev31");
  EXPECT_EQ(common::view_cell(common::ViewId::kEvent, 255, 2), "7");
  EXPECT_EQ(feed("id=dev32; ch=0; seq=1; tsec=1; state=StandBy"), "");
  EXPECT_EQ(feed("id=dev31; ch=7; seq=2; tsec=2; state=Idle"),
            "[CDR]:  id=dev31; ch=7; seq=2; status=ACK\r\n");
  EXPECT_STREQ(cdr_record(255).state, "Idle");
}

}  // namespace
}  // namespace tenvarix::cdr::test

// Report sequences of one device channel and the CDR file they leave.
#include <ostream>
#include <string>
#include <vector>

#include "cdr/cdr_table.h"
#include "cdr_test_env.h"

namespace tenvarix::cdr::test {
namespace {

// The reports leave out id, ch and seq, because the test puts them in front of each body.
struct CallCase {
  const char* name;
  std::vector<std::string> reports;  // bodies; seq is added in order from 1
  const char* cdr_text;              // whole hourly CDR file afterwards
  const char* final_state;           // the record's state afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CallCase. A failure then shows the case name instead of the raw bytes of the struct.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

// tsec is hexadecimal seconds, while the offsets in the CDR line are decimal: 1000 is 4096 s, or
// 01:08:16, and an answer at 100A gives +10, an end at 1064 gives +100. The line is written when a
// closing name such as Ending, Reset or OFF arrives for an open call. It shows the state and texts
// held before that report, so the first case prints LanEnd although the record ends up as Ending.
const CallCase kCallCases[] = {
    {"lan_call_of_the_example",
     {"tsec=1000; state=LanCallin", "tsec=100A; state=LanListen", "tsec=1064; state=LanEnd", "tsec=1070; state=Ending"},
     "id=gw7; ch=2; dir=L2M; tStart=00001000(1970/01/01 01:08:16); tAnswer=+10; tEnd=+100; "
     "state=LanEnd\r\n",
     "Ending"},
    {"lan_call_with_texts_closing_texts_come_too_late",
     {"tsec=1000; state=LanRing; cimi=46000123; iname=Bob; iurl=sip:201@pbx; omob=13800138000",
      "tsec=1001; state=LanListen", "tsec=1002; state=Ending; cimi=LATE"},
     "id=gw7; ch=2; cimi=46000123; dir=L2M; iname=Bob; iurl=sip:201@pbx; omob=13800138000; "
     "tStart=00001000(1970/01/01 01:08:16); tAnswer=+1; state=LanListen\r\n",
     "Ending"},
    {"mobile_call",
     {"tsec=2000; state=MobileRing; imob=13900139000; ourl=sip:100@pbx; iname=ignored", "tsec=2005; state=MobileListen",
      "tsec=2010; state=MobileEnd", "tsec=2011; state=Initing"},
     "id=gw7; ch=2; dir=M2L; ourl=sip:100@pbx; imob=13900139000; "
     "tStart=00002000(1970/01/01 02:16:32); tAnswer=+5; tEnd=+16; state=MobileEnd\r\n",
     "Initing"},
    {"unanswered",
     {"tsec=1000; state=LanCallin", "tsec=1010; state=LanEnd", "tsec=1011; state=Ending"},
     "id=gw7; ch=2; dir=L2M; tStart=00001000(1970/01/01 01:08:16); tEnd=+16; state=LanEnd\r\n",
     "Ending"},
    {"no_end",
     {"tsec=1000; state=LanCallin", "tsec=1005; state=LanListen", "tsec=1006; state=Ending"},
     "id=gw7; ch=2; dir=L2M; tStart=00001000(1970/01/01 01:08:16); tAnswer=+5; "
     "state=LanListen\r\n",
     "Ending"},
    {"second_closing_name_writes_nothing",
     {"tsec=1000; state=LanCallin", "tsec=1001; state=Ending", "tsec=1002; state=Ending", "tsec=1003; state=Idle",
      "tsec=1004; state=Reset"},
     "id=gw7; ch=2; dir=L2M; tStart=00001000(1970/01/01 01:08:16); state=LanCallin\r\n",
     "Reset"},
    {"two_openings_in_a_row_keep_only_the_second",
     {"tsec=1000; state=LanCallin", "tsec=1001; state=LanListen", "tsec=2000; state=LanCallin", "tsec=2002; state=OFF"},
     "id=gw7; ch=2; dir=L2M; tStart=00002000(1970/01/01 02:16:32); state=LanCallin\r\n",
     "OFF"},
    {"device_restart_mid_call",
     {"tsec=3000; state=MobileCallin", "tsec=3001; state=MobileListen", "tsec=3002; state=Booting"},
     "id=gw7; ch=2; dir=M2L; tStart=00003000(1970/01/01 03:24:48); tAnswer=+1; "
     "state=MobileListen\r\n",
     "Booting"},
    {"lower_case_idle_is_only_stored",
     {"tsec=1000; state=LanCallin", "tsec=1001; state=idle", "tsec=1002; state=Reset"},
     "id=gw7; ch=2; dir=L2M; tStart=00001000(1970/01/01 01:08:16); state=idle\r\n",
     "Reset"},
    {"end_before_start_reads_plus_minus",
     {"tsec=1000; state=LanCallin", "tsec=0FFF; state=LanEnd", "tsec=1001; state=Ending"},
     "id=gw7; ch=2; dir=L2M; tStart=00001000(1970/01/01 01:08:16); tEnd=+-1; state=LanEnd\r\n",
     "Ending"},
    {"closing_without_open_call", {"tsec=1000; state=Ending", "tsec=1001; state=LanEnd"}, "", "LanEnd"},
    {"report_without_state_clears_it", {"tsec=1000; state=LanCallin", "tsec=1001; cimi=4600"}, "", ""},
};

class CdrCallTest : public CdrTestEnv, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CdrCallTest, WritesTheExpectedLines) {
  const CallCase& c = GetParam();
  int seq = 0;
  for (const std::string& report : c.reports) {
    SCOPED_TRACE(report);
    // The rising seq keeps a report from being taken for a retransmission of the one before, which
    // would be acknowledged but not applied.
    const std::string body = "id=gw7; ch=2; seq=" + std::to_string(++seq) + "; " + report;
    // Each report must be acknowledged, including those that write no CDR line.
    EXPECT_NE(feed(body), "");
  }
  // The whole file is compared, so a surplus line fails the case as well as a missing one.
  EXPECT_EQ(cdr_file(kPinnedCdrFile), c.cdr_text);
  EXPECT_STREQ(cdr_record(0).state, c.final_state);
  // All reports name the same id and channel, so the second record must stay unused.
  EXPECT_EQ(cdr_record(1).id[0], '\0');
}

// The case names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, CdrCallTest, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdrTestEnv, OpeningNamesAreStoredUnderTheirCallinName) {
  const struct {
    const char* reported;
    const char* stored;
    char dir;
  } cases[] = {{"LanRing", "LanCallin", 'L'},
               {"LanCallin", "LanCallin", 'L'},
               {"MobileRing", "MobileCallin", 'M'},
               {"MobileCallin", "MobileCallin", 'M'}};
  int seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    // All four openings go to the same record without a closing report between them, so each one
    // replaces the call before it and pending stays 'Y'.
    feed("id=a; ch=1; tsec=10; seq=" + std::to_string(++seq) + "; state=" + c.reported);
    EXPECT_STREQ(cdr_record(0).state, c.stored);
    EXPECT_EQ(cdr_record(0).dir, c.dir);
    EXPECT_EQ(cdr_record(0).pending, 'Y');
  }
}

// Records are given out in order of first appearance: a/1 gets 0, a/2 gets 1 and b/1 gets 2. All
// three begin with seq 1, which is no repetition because the seq is kept per record.
TEST_F(CdrTestEnv, CallsOfDifferentChannelsKeepTheirOwnRecords) {
  feed("id=a; ch=1; seq=1; tsec=1000; state=LanCallin");
  feed("id=a; ch=2; seq=1; tsec=2000; state=MobileCallin");
  feed("id=b; ch=1; seq=1; tsec=3000; state=LanCallin");
  feed("id=a; ch=2; seq=2; tsec=2001; state=Ending");
  // Only the call on a/2 was closed, so its line stands alone; the call on a/1 is still pending.
  EXPECT_EQ(cdr_file(kPinnedCdrFile),
            "id=a; ch=2; dir=M2L; tStart=00002000(1970/01/01 02:16:32); state=MobileCallin\r\n");
  EXPECT_EQ(cdr_record(0).pending, 'Y');
  EXPECT_EQ(cdr_record(1).pending, 'N');
  EXPECT_STREQ(cdr_record(2).id, "b");
}

}  // namespace
}  // namespace tenvarix::cdr::test

// The call history over hourly CDR files written by the collector's own
// line builder: fields read back, queries refused, and searches that read a
// bounded number of bytes per request yet find every row once, newest first.
#include "console/cdr_history.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cdr/cdr_line.h"
#include "cdr/cdr_record.h"
#include "common/test_support.h"
#include "console/history_json.h"

namespace tenvarix::console {
namespace {

using common::testing::TempDir;
using common::testing::write_bytes;

// Input for cdr_line in the test's own terms. The pointers are borrowed, so the strings behind
// them must live until cdr_line returns, as SetUp's local device and number strings do.
struct Call {
  const char* id;
  int ch;
  char dir;
  const char* number;  // omob for 'L', imob for 'M'
  const char* url;     // iurl for 'L', ourl for 'M'
  uint32_t start;
  uint32_t answer;  // 0: none
  uint32_t end;
};

// Has the collector's own formatter write the line, so the parser is tested against the real
// format and not a copy of it. Callers that build files append the line ending themselves.
std::string cdr_line(const Call& c) {
  cdr::CdrRecord r{};
  r.ch = c.ch;
  r.dir = c.dir;
  r.start_time = c.start;
  r.answer_time = c.answer;
  r.end_time = c.end;
  snprintf(r.id, sizeof r.id, "%s", c.id);
  snprintf(r.state, sizeof r.state, "%s", c.dir == 'L' ? "LanEnd" : "MobileEnd");
  snprintf(r.cimi, sizeof r.cimi, "%s", "262011234567890");
  if (c.dir == 'L') {
    snprintf(r.dialled_mobile, sizeof r.dialled_mobile, "%s", c.number);
    snprintf(r.lan_caller_url, sizeof r.lan_caller_url, "%s", c.url);
  } else {
    snprintf(r.calling_mobile, sizeof r.calling_mobile, "%s", c.number);
    snprintf(r.lan_called_url, sizeof r.lan_called_url, "%s", c.url);
  }
  char line[cdr::kCdrLineSize];
  cdr::cdr_format_line(line, sizeof line, r);
  return line;
}

// The parties swap with the direction: for 'L' the called party is the number and the calling one
// the URL's user part, for 'M' the reverse. The third case has "; " inside the user part, the same
// characters that separate fields, and must still read back as "a; b".
TEST(CdrLineFields, TheCollectorsLinesReadBackAndOtherLinesAreNone) {
  struct Case {
    Call call;
    const char* called;
    const char* calling;
  } cases[] = {
      {{"QL0001", 3, 'L', "01711234567", "sip:200@127.0.2.1", 0x1000, 0x100A, 0x1064}, "01711234567", "200"},
      {{"QL0002", 7, 'M', "+491609876543", "sip:300@127.0.2.1:5070", 0x2000, 0, 0x2005}, "300", "+491609876543"},
      {{"QL0003", 1, 'L', "555", "sip:a; b@h; tag=1", 0x10, 0x5, 0}, "555", "a; b"},
  };
  for (const Case& c : cases) {
    const std::string line = cdr_line(c.call);
    SCOPED_TRACE(line);
    CdrLineFields f;
    ASSERT_TRUE(parse_cdr_line(line, f));
    EXPECT_EQ(f.id, c.call.id);
    EXPECT_EQ(f.ch, c.call.ch);
    EXPECT_EQ(f.dir, c.call.dir == 'L' ? "L2M" : "M2L");
    EXPECT_EQ(f.called(), c.called);
    EXPECT_EQ(f.calling(), c.calling);
    EXPECT_EQ(f.cimi, "262011234567890");
    ASSERT_TRUE(f.t_start.has_value());
    EXPECT_EQ(*f.t_start, c.call.start);
    EXPECT_EQ(f.t_answer.has_value(), c.call.answer != 0);
    if (c.call.answer != 0) {
      // The parsed answer is counted in seconds from the start. The unsigned difference may wrap,
      // and the cast undoes that: 5 - 16 in the third case becomes -11.
      EXPECT_EQ(*f.t_answer, static_cast<int32_t>(c.call.answer - c.call.start));
    }
    EXPECT_EQ(f.t_end.has_value(), c.call.end != 0);
    EXPECT_EQ(f.state, c.call.dir == 'L' ? "LanEnd" : "MobileEnd");
  }
  CdrLineFields f;
  ASSERT_TRUE(parse_cdr_line(cdr_line(cases[0].call), f));
  // The start 0x1000 is 4096 seconds, or 1 h 8 min 16 s, past the epoch.
  EXPECT_EQ(f.t_start_text, "1970/01/01 01:08:16");
  ASSERT_TRUE(parse_cdr_line(cdr_line(cases[2].call), f));
  EXPECT_EQ(*f.t_answer, -11) << "a negative difference reads +-11";
  for (const char* other : {"/opt/tenvarix/cdr", "123456", "", "id=X", "id=X; ch=", "id=X; ch=z; state=Idle"}) {
    EXPECT_FALSE(parse_cdr_line(other, f)) << other;
  }
}

// Each case gives one parameter and leaves the other eight null, so an accepted case also shows
// that missing parameters are no error. At the edges, a limit of 200 passes while 0 and 201 are
// refused.
TEST(CdrHistoryQuery, ValuesOutsideTheirFormAreRefused) {
  const std::string ok_number = "0171", ok_cursor = "2027_0103_0900.cdr:1200";
  struct Case {
    const char* name;
    std::string value;
    // The initialiser of HistoryParams below is positional: 0 number, 1 called, 3 device, 4
    // channel, 5 from, 6 to, 7 limit, 8 cursor. A member added in between shifts these.
    int param;  // index into the params below
    bool accepted;
  } cases[] = {
      {"number", "+49171*#", 0, true},
      {"number with a letter", "0171a", 0, false},
      {"number too long", std::string(32, '1'), 0, false},
      {"called of a path", "../etc", 1, false},
      {"device", "QL-01.a_b:2", 3, true},
      {"device with a slash", "QL/01", 3, false},
      {"channel", "4", 4, true},
      {"channel not whole", "4x", 4, false},
      {"from", "1799999999999", 5, true},
      {"to negative is a number", "-5", 6, true},
      {"limit 0", "0", 7, false},
      {"limit over the page", "201", 7, false},
      {"limit", "200", 7, true},
      {"cursor", ok_cursor, 8, true},
      {"cursor of the file's end", "2027_0103_0900.cdr", 8, true},
      {"cursor of a path", "../../etc/passwd", 8, false},
      {"cursor of a raw file", "2027_0103_0900.raw:5", 8, false},
      {"cursor of a half hour", "2027_0103_0930.cdr:5", 8, false},
      {"cursor with a negative offset", "2027_0103_0900.cdr:-1", 8, false},
      {"cursor with a path inside", "2027_0103_0900.cdr/../x:1", 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string* given[9] = {};
    given[c.param] = &c.value;
    const HistoryParams params{given[0], given[1], given[2], given[3], given[4],
                               given[5], given[6], given[7], given[8]};
    HistoryQuery query;
    EXPECT_EQ(history_query_from(params, query), c.accepted);
  }
}

// Index k of numbers_ belongs to call k. Results come newest first, so in an unfiltered search
// over the 30 calls row k must hold numbers_[29 - k].
class CdrHistorySearchTest : public ::testing::Test {
 protected:
  // Three hours of calls: call k (from 0) to the number 0171<kk>99 in the
  // file of hour k % 3, device QL000(k % 2), test entries between them.
  void SetUp() override {
    const char* names[] = {"2027_0103_0700.cdr", "2027_0103_0800.cdr", "2027_0103_0900.cdr"};
    std::string texts[3];
    for (int k = 0; k < kCalls; ++k) {
      char number_text[16];
      snprintf(number_text, sizeof number_text, "0171%02d99", k);
      const std::string number = number_text;
      numbers_.push_back(number);
      const std::string device = "QL000" + std::to_string(k % 2);
      const Call call{device.c_str(),
                      k % 8,
                      'L',
                      number.c_str(),
                      "sip:200@127.0.2.1",
                      static_cast<uint32_t>(1798761600 + k * 60),
                      0,
                      static_cast<uint32_t>(1798761600 + k * 60 + 30)};
      // Integer division fills the files in order, ten calls each: 9 * 3 / 30 is 0 and 10 * 3 / 30
      // is 1. A higher k is therefore always a later line or a later file.
      texts[(k * 3) / kCalls] += cdr_line(call) + "\r\n";
      if (k % 5 == 0) texts[(k * 3) / kCalls] += std::string(dir_.path()) + "\r\n123456\r\n";
    }
    for (int i = 0; i < 3; ++i) write_bytes(dir_.file(names[i]), texts[i]);
    // Both files hold text shaped like a record but lack an hourly .cdr name. A search that opened
    // them could return more than the expected rows.
    write_bytes(dir_.file("2027_0103_0900.raw"), "[0]: id=QL0000; ch=1; state=LanEnd\r\n");
    write_bytes(dir_.file("stats.txt"), "id=QL0000; ch=1; omob=01700000\r\n");
  }

  // Every page of a search, followed by its cursors.
  std::vector<HistoryRow> all_pages(HistoryQuery query, int64_t budget, int* requests = nullptr) {
    std::vector<HistoryRow> rows;
    int n = 0;
    for (;;) {
      HistoryPage page;
      EXPECT_TRUE(search_history(dir_.path(), query, budget, page));
      // A budget below one line may be exceeded up to kHistoryLineMax, because a request that
      // cannot take in a whole line would not advance. The case with a budget of 1 relies on this.
      EXPECT_LE(page.scanned_bytes, std::max(budget, kHistoryLineMax));
      EXPECT_LE(static_cast<int>(page.rows.size()), query.limit);
      rows.insert(rows.end(), page.rows.begin(), page.rows.end());
      ++n;
      // An empty cursor ends the search, not a page without rows, since a small budget can run out
      // before a row matches. The cap keeps a cursor that stands still from looping for ever.
      if (page.next.empty() || n > 10000) break;
      query.cursor = page.next;
    }
    if (requests != nullptr) *requests = n;
    return rows;
  }

  static constexpr int kCalls = 30;
  TempDir dir_;
  std::vector<std::string> numbers_;
};

// The same 30 rows must come out however the search is cut up, down to one row or one byte per
// request. A row lost or repeated at a page border shifts the rows behind it.
TEST_F(CdrHistorySearchTest, EveryRowOnceNewestFirstWhateverThePageAndTheByteBudget) {
  struct Case {
    int limit;
    int64_t budget;
  } cases[] = {{50, kHistoryBytesPerRequest}, {7, kHistoryBytesPerRequest}, {1, kHistoryBytesPerRequest},
               {50, kHistoryLineMax},         {3, kHistoryLineMax + 300},   {200, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " budget " << c.budget);
    HistoryQuery query;
    query.limit = c.limit;
    int requests = 0;
    const std::vector<HistoryRow> rows = all_pages(query, c.budget, &requests);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kCalls));
    for (int k = 0; k < kCalls; ++k) EXPECT_EQ(rows[k].fields.omob, numbers_[kCalls - 1 - k]) << k;
    if (c.budget < 2 * kHistoryLineMax) {
      EXPECT_GT(requests, 3) << "a small budget spreads the search over requests";
    }
  }
}

// Filters that are set must all match; an empty string or an unset channel filters nothing. QL0000
// leaves the even calls and channel 4 those with k % 8 == 4, together 4, 12, 20 and 28.
TEST_F(CdrHistorySearchTest, FiltersFindTheirRowsOnly) {
  struct Case {
    const char* name;
    const char* number;
    const char* called;
    const char* calling;
    const char* device;
    std::optional<int32_t> channel;
    std::vector<int> calls;  // newest first
  } cases[] = {
      {"a whole called number", "01711799", "", "", "", {}, {17}},
      {"part of a number", "", "01711", "", "", {}, {19, 18, 17, 16, 15, 14, 13, 12, 11, 10}},
      {"the calling number", "", "", "200", "QL0001", {}, {29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1}},
      {"device and channel", "", "", "", "QL0000", 4, {28, 20, 12, 4}},
      {"no such number", "55555", "", "", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryQuery query;
    query.number = c.number;
    query.called = c.called;
    query.calling = c.calling;
    query.device = c.device;
    query.channel = c.channel;
    std::vector<std::string> found;
    for (const HistoryRow& row : all_pages(query, kHistoryBytesPerRequest)) found.push_back(row.fields.omob);
    std::vector<std::string> expected;
    for (int k : c.calls) expected.push_back(numbers_[k]);
    EXPECT_EQ(found, expected);
  }
}

// The range covers 40 minutes of the hour, and the calls' own start times lie on another day, yet
// all ten calls return: the hour in the file name decides.
TEST_F(CdrHistorySearchTest, TheTimeRangeChoosesTheHoursFiles) {
  int64_t eight = 0;
  ASSERT_TRUE(hourly_cdr_name("2027_0103_0800.cdr", &eight));
  HistoryQuery query;
  query.from_ms = eight + 10 * 60 * 1000;  // inside 08:00 .. 09:00
  query.to_ms = eight + 50 * 60 * 1000;
  const std::vector<HistoryRow> rows = all_pages(query, kHistoryBytesPerRequest);
  ASSERT_EQ(rows.size(), 10u);
  for (const HistoryRow& row : rows) EXPECT_EQ(row.file, "2027_0103_0800.cdr");
}

// The newest file ends in a line without a line ending. With a limit of 1 the first row must be
// the complete 0179 before it, although 0178 matches the filter too.
TEST_F(CdrHistorySearchTest, ALineStillBeingWrittenWaitsAndAForeignCursorIsRefused) {
  write_bytes(dir_.file("2027_0103_1000.cdr"),
              cdr_line({"QL0009", 1, 'L', "0179", "", 100, 0, 110}) + "\r\nid=QL0009; ch=2; omob=0178");
  HistoryQuery query;
  query.number = "017";
  query.limit = 1;
  HistoryPage page;
  ASSERT_TRUE(search_history(dir_.path(), query, kHistoryBytesPerRequest, page));
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].fields.omob, "0179");
  EXPECT_EQ(page.rows[0].line_at, 0);
  // The row began at offset 0, so its file is used up and the cursor names the next older one.
  // Without an offset it stands for that file's end.
  EXPECT_EQ(page.next, "2027_0103_0900.cdr");
  query.cursor = "2027_0103_1100.cdr:10";  // of the right shape, not in the folder
  EXPECT_FALSE(search_history(dir_.path(), query, kHistoryBytesPerRequest, page));
}

// A cell that starts like a formula gets an apostrophe in front, so a spreadsheet shows it as
// text, and quotes inside a cell are doubled. The number +4917 is exempt although it starts with a
// plus.
TEST_F(CdrHistorySearchTest, CsvQuotesEveryCellAndDisarmsFormulas) {
  write_bytes(dir_.file("2027_0103_1000.cdr"),
              cdr_line({"=HYPERLINK(\"x\")", 1, 'M', "+4917", "-sip:1@h", 100, 0, 110}) + "\r\n");
  HistoryQuery query;
  query.device = "";
  query.number = "+4917";
  const std::string csv = history_csv(dir_.path(), query);
  const std::string header =
      "file,id,ch,cimi,dir,iname,iurl,omob,ourl,imob,called,calling,tStart,tStartText,tAnswer,tEnd,state\r\n";
  ASSERT_EQ(csv.substr(0, header.size()), header);
  const std::string row = csv.substr(header.size());
  EXPECT_EQ(row.find("\"2027_0103_1000.cdr\",\"'=HYPERLINK(\"\"x\"\")\",\"1\","), 0u) << row;
  EXPECT_NE(row.find(",\"'-sip:1@h\","), std::string::npos) << row;
  EXPECT_NE(row.find(",\"+4917\","), std::string::npos) << "a number keeps its plus: " << row;
  EXPECT_NE(row.find(",\"10\",\"MobileEnd\"\r\n"), std::string::npos) << row;
  EXPECT_EQ(csv.find("# cut"), std::string::npos);
}

}  // namespace
}  // namespace tenvarix::console

// A CDR line read back into its row gives the record's fields, whatever
// parts the line has; device texts always reach the database as UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdr/cdr_line.h"
#include "cdr/cdr_record.h"
#include "cdrdb/cdr_row.h"

namespace tenvarix::cdrdb {
namespace {

// Checks that a formatted CDR line, read back by cdr_row_from_line(), gives the fields of the
// record it came from, and that database_text() turns device bytes into UTF-8. This helper builds
// the records and zeroes whatever it is not given, so a text that a test doesn't copy in stays
// empty. The id is copied without a length check and must fit its field.
cdr::CdrRecord record(const char* id, int32_t ch, char dir, uint32_t start, uint32_t answer, uint32_t end) {
  cdr::CdrRecord r{};
  std::strcpy(r.id, id);
  r.ch = ch;
  r.dir = dir;
  r.start_time = start;
  r.answer_time = answer;
  r.end_time = end;
  return r;
}

TEST(CdrRow, LinesOfEveryShapeReadBackIntoTheirFields) {
  cdr::CdrRecord lan = record("gw001", 3, 'L', 0x1000, 0x100A, 0x1064);
  std::strcpy(lan.cimi, "460001234567890");
  // The value holds an equals sign and spaces of its own, so reading must not cut it there.
  std::strcpy(lan.lan_caller_name, "Desk = 7");
  std::strcpy(lan.lan_caller_url, "sip:7@127.0.2.1");
  std::strcpy(lan.dialled_mobile, "13800000001");
  std::strcpy(lan.state, "LanEnd");
  cdr::CdrRecord mobile = record("dev-9", 8, 'M', 0x65000000, 0, 0x64FFFFFB);  // ends 5 s "before" it starts
  std::strcpy(mobile.lan_called_url, "sip:100@127.0.2.1");
  std::strcpy(mobile.calling_mobile, "13900000002");
  cdr::CdrRecord bare = record("x", -1, 0, 0, 0, 0);

  struct Expected {
    const cdr::CdrRecord* r;
    const char* direction;
    bool has_answer;
    // Signed seconds from the start: 0x100A - 0x1000 is 10, and for the end 0x64FFFFFB -
    // 0x65000000 is -5. A recorded time of 0 means there is none.
    int32_t answer_after;
    bool has_end;
    int32_t end_after;
  } cases[] = {
      {&lan, "L2M", true, 10, true, 100},
      {&mobile, "M2L", false, 0, true, -5},
      {&bare, nullptr, false, 0, false, 0},
  };
  for (const Expected& c : cases) {
    char line[cdr::kCdrLineSize];
    cdr::cdr_format_line(line, sizeof line, *c.r);
    SCOPED_TRACE(line);
    CdrRow row;
    ASSERT_TRUE(cdr_row_from_line(line, row));
    EXPECT_EQ(row.device_id, c.r->id);
    EXPECT_EQ(row.channel, c.r->ch);
    EXPECT_EQ(row.start_tsec, c.r->start_time);
    EXPECT_EQ(row.has_answer, c.has_answer);
    EXPECT_EQ(row.answer_after, c.answer_after);
    EXPECT_EQ(row.has_end, c.has_end);
    EXPECT_EQ(row.end_after, c.end_after);
    // A null data pointer marks a direction the line doesn't give; comparing with an empty text
    // could not tell absent from empty.
    EXPECT_EQ(row.direction.data() != nullptr, c.direction != nullptr);
    if (c.direction != nullptr) {
      EXPECT_EQ(row.direction, c.direction);
    }
    const bool lan_call = c.r->dir == 'L';
    const bool mobile_call = c.r->dir == 'M';
    EXPECT_EQ(row.cimi, c.r->cimi);
    EXPECT_EQ(row.iname, lan_call ? c.r->lan_caller_name : "");
    EXPECT_EQ(row.iurl, lan_call ? c.r->lan_caller_url : "");
    EXPECT_EQ(row.omob, lan_call ? c.r->dialled_mobile : "");
    EXPECT_EQ(row.ourl, mobile_call ? c.r->lan_called_url : "");
    EXPECT_EQ(row.imob, mobile_call ? c.r->calling_mobile : "");
    EXPECT_EQ(row.state, c.r->state);
  }
}

TEST(CdrRow, LinesWithoutTheirKeyAreRefused) {
  // The id has to come first and ch has to be a number: the second line has both keys, but in the
  // wrong order.
  for (const char* line : {"", "ch=1; id=a", "id=a", "id=a; ch=x", "123456", "/opt/tenvarix/cdr"}) {
    SCOPED_TRACE(line);
    CdrRow row;
    EXPECT_FALSE(cdr_row_from_line(line, row));
  }
}

TEST(CdrRow, DeviceTextsBecomeValidUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"M\xc3\xbcller", "M\xc3\xbcller"},            // already UTF-8: unchanged
      {"M\xfcller", "M\xc3\xbcller"},                // Latin-1 byte
      {"\xc3", "\xc3\x83"},                          // a cut sequence
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},              // an overlong form
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // In the invalid cases each byte is taken as Latin-1: 0xFC becomes C3 BC, and the two bytes C0
    // AF become the four bytes C3 80 C2 AF.
    EXPECT_EQ(database_text(c.in), c.out);
  }
}

}  // namespace
}  // namespace tenvarix::cdrdb

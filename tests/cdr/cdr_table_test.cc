// Room in the CDR table: a record for every configured channel, and the
// records of ended calls taken over by new pairs once their devices can no
// longer repeat a report, the oldest first.
#include <string>

#include "cdr/cdr_table.h"
#include "cdr_test_env.h"
#include "channels/channel_table.h"
#include "common/views.h"

namespace tenvarix::cdr::test {
namespace {

std::string report(int pair, int seq, const char* state) {
  return "id=dev" + std::to_string(pair / 8) + "; ch=" + std::to_string(pair % 8) + "; seq=" + std::to_string(seq) +
         "; tsec=100; state=" + state;
}

std::string ack(int pair, int seq) {
  return "[CDR]:  id=dev" + std::to_string(pair / 8) + "; ch=" + std::to_string(pair % 8) +
         "; seq=" + std::to_string(seq) + "; status=ACK\r\n";
}

int line_count(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
  return n;
}

class CdrTableRoomTest : public CdrTestEnv {
 protected:
  void TearDown() override {
    channels::channel_table_reset_for_test();
    CdrTestEnv::TearDown();
  }
};

TEST_F(CdrTableRoomTest, ARecordForEveryConfiguredChannelAtLeast256AtMost1024) {
  const struct {
    int channels;  // [Info] Total in force
    int room;
  } cases[] = {{4, 256}, {256, 256}, {264, 264}, {1000, 1000}, {1024, 1024}, {1500, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    channels::set_channel_count(c.channels);
    cdr_reset_table();
    for (int pair = 0; pair < c.room; ++pair) {
      ASSERT_EQ(feed(report(pair, 1, "StandBy")), ack(pair, 1)) << pair;
    }
    EXPECT_EQ(feed(report(c.room, 1, "StandBy")), "");
    EXPECT_EQ(feed(report(c.room - 1, 2, "Idle")), ack(c.room - 1, 2));
    // The Event view has a numbered row for every record in use, and the
    // 256 of old from the start.
    EXPECT_EQ(common::view_row_count(common::ViewId::kEvent), c.room);
    EXPECT_EQ(common::view_cell(common::ViewId::kEvent, c.room - 1, 0), std::to_string(c.room));
    EXPECT_EQ(common::view_cell(common::ViewId::kEvent, c.room - 1, 1), "dev" + std::to_string((c.room - 1) / 8));
  }
}

TEST_F(CdrTableRoomTest, ResetKeepsThe256NumberedRows) {
  channels::set_channel_count(600);
  cdr_reset_table();
  EXPECT_EQ(common::view_row_count(common::ViewId::kEvent), kCdrMinRecords);
  EXPECT_EQ(common::view_cell(common::ViewId::kEvent, 255, 0), "256");
}

// 256 pairs in a table of 256: pair 0 ends its call first, pair 1 next,
// pair 2 keeps its call open, the others only ever report StandBy.
class CdrRecordReuseTest : public CdrTableRoomTest {
 protected:
  void SetUp() override {
    CdrTableRoomTest::SetUp();
    set_tick_ms(1000);
    for (int pair = 0; pair < kCdrMinRecords; ++pair) {
      ASSERT_EQ(feed(report(pair, 1, pair < 3 ? "LanCallin" : "StandBy")), ack(pair, 1));
    }
    set_tick_ms(2000);
    ASSERT_EQ(feed(report(0, 2, "Ending")), ack(0, 2));
    set_tick_ms(3000);
    ASSERT_EQ(feed(report(1, 2, "Ending")), ack(1, 2));
    ASSERT_EQ(feed(report(2, 2, "LanListen")), ack(2, 2));
    for (int pair = 3; pair < kCdrMinRecords; ++pair) {
      ASSERT_EQ(feed(report(pair, 2, "StandBy")), ack(pair, 2));
    }
  }
};

TEST_F(CdrRecordReuseTest, NoRecordIsTakenWhileItsDeviceMayRepeatAReport) {
  set_tick_ms(2000 + kCdrRepeatWindowMs - 1);
  EXPECT_EQ(feed(report(kCdrMinRecords, 1, "LanCallin")), "");
  // Pair 0's late repetition is still known for what it is.
  EXPECT_EQ(feed(report(0, 2, "Ending")), ack(0, 2));
  EXPECT_EQ(cdr_record(0).seq, 2);
  EXPECT_EQ(line_count(cdr_file(kPinnedRawFile)), 2 * kCdrMinRecords);
}

TEST_F(CdrRecordReuseTest, TheOldestEndedRecordGoesFirstAndStartsClean) {
  set_tick_ms(3000 + kCdrRepeatWindowMs + 1);
  const int newcomer = kCdrMinRecords;
  // A seq that equals the record's last one is still a new pair's report.
  ASSERT_EQ(feed(report(newcomer, 2, "MobileCallin")), ack(newcomer, 2));
  EXPECT_EQ(std::string(cdr_record(0).id), "dev32");
  EXPECT_EQ(cdr_record(0).ch, 0);
  EXPECT_EQ(cdr_record(0).dir, 'M');
  EXPECT_EQ(common::view_cell(common::ViewId::kEvent, 0, 0), "  1");
  EXPECT_EQ(common::view_cell(common::ViewId::kEvent, 0, 1), "dev32");
  EXPECT_EQ(common::view_cell(common::ViewId::kEvent, 0, 5), "<");
  EXPECT_NE(cdr_file(kPinnedRawFile).find("[0]: " + report(newcomer, 2, "MobileCallin")), std::string::npos);

  // Then pair 1's; then the StandBy records, oldest first; never pair 2's open call.
  ASSERT_EQ(feed(report(newcomer + 1, 1, "Idle")), ack(newcomer + 1, 1));
  EXPECT_EQ(std::string(cdr_record(1).id), "dev32");
  EXPECT_EQ(cdr_record(1).ch, 1);
  ASSERT_EQ(feed(report(newcomer + 2, 1, "Idle")), ack(newcomer + 2, 1));
  EXPECT_EQ(std::string(cdr_record(3).id), "dev32");
  EXPECT_EQ(std::string(cdr_record(2).id), "dev0");
  EXPECT_EQ(cdr_record(2).pending, 'Y');

  // Pair 0, back later, gets a record of its own again.
  ASSERT_EQ(feed(report(0, 3, "LanCallin")), ack(0, 3));
  EXPECT_EQ(std::string(cdr_record(4).id), "dev0");
  EXPECT_EQ(cdr_record(4).ch, 0);
}

}  // namespace
}  // namespace tenvarix::cdr::test

// The problems list and the device cards' counts from the channel table as
// the SIP server, the poller and SIM care leave it.
#include "console/problems_json.h"

#include <gtest/gtest.h>

#include <string>

#include "channels/channel_table.h"
#include "common/metrics.h"
#include "common/views.h"

namespace tenvarix::console {
namespace {

using nlohmann::json;

// One channel as a test sets it up: its device, the state its device last
// reported, and what the poller and SIM care did to it.
struct ChannelSetup {
  // Channels with the same device string are expected on one card: kFarm's two addresses give two
  // cards of four channels each.
  const char* device;
  const char* state;
  // Stored in the record apart from the state text, so a silent channel's setup has to keep the
  // two in step by hand, as in "-2-" with 2.
  int missed_polls;
  bool quarantined;
  bool over_limit;
};

// The channel table is shared by the whole process, so it is emptied on both sides of a test: a
// leftover channel would change the counts and add problems.
class ProblemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::views_reset_for_test();
    channels::channel_table_reset_for_test();
  }
  void TearDown() override { channels::channel_table_reset_for_test(); }

  // Writes every field of every channel, false and zero included, so a second call with as many
  // channels leaves nothing of the first. Indexes here start at 0 while the JSON numbers channels
  // from 1: the setup at index 4 is shown as channel 5.
  static void set_up(const std::vector<ChannelSetup>& setups) {
    // The count comes first, so that each index the loop writes lies within the table.
    channels::set_channel_count(static_cast<int>(setups.size()));
    for (size_t i = 0; i < setups.size(); ++i) {
      const int index = static_cast<int>(i);
      const ChannelSetup& s = setups[i];
      channels::set_channel_site(index, s.device, "5060", "", 0);
      channels::set_channel_state(index, s.state);
      channels::channel_record(index).missed_polls.store(s.missed_polls);
      (void)channels::set_channel_passed_over(index, channels::kPassOverQuarantine, s.quarantined);
      (void)channels::set_channel_passed_over(index, channels::kPassOverLimit, s.over_limit);
    }
  }
};

// Two devices of four channels, with every kind of look once.
const std::vector<ChannelSetup> kFarm = {
    {"127.0.1.1", "idle/1", 0, false, false}, {"127.0.1.1", "idle/1", 0, true, false},
    {"127.0.1.1", "idle/1", 0, false, true},  {"127.0.1.1", "listen/0", 0, true, false},
    {"127.0.1.2", "-2-", 2, false, false},    {"127.0.1.2", "-1-", 1, false, false},
    {"127.0.1.2", "OFF/0", 0, false, false},  {"127.0.1.2", "checking", 0, false, false},
};

TEST_F(ProblemsTest, DeviceCardsCountEachChannelOnceAndAQuarantinedOneNotAsIdle) {
  set_up(kFarm);
  const json overview = channels_overview_json(channels_by_device());
  ASSERT_EQ(overview["devices"].size(), 2u) << overview;
  // The counts of one device add up to its four channels. CH 2 is idle but quarantined and CH 3
  // idle but over its limit, so only CH 1 is left as idle; CH 4 is quarantined too, yet counts as
  // busy because it is in "listen/0".
  const json expect_first = {{"idle", 1},   {"busy", 1}, {"quarantined", 1}, {"over_limit", 1},
                             {"silent", 0}, {"off", 0},  {"other", 0}};
  // One missed poll is enough for silent, so CH 5 and CH 6 both count there; "checking" is neither
  // idle nor busy and falls under other.
  const json expect_second = {{"idle", 0},   {"busy", 0}, {"quarantined", 0}, {"over_limit", 0},
                              {"silent", 2}, {"off", 1},  {"other", 1}};
  EXPECT_EQ(overview["devices"][0]["device"], "127.0.1.1");
  EXPECT_EQ(overview["devices"][0]["counts"], expect_first);
  EXPECT_EQ(overview["devices"][0]["channels"], json({1, 2, 3, 4}));
  EXPECT_EQ(overview["devices"][1]["counts"], expect_second);
  // A busy channel keeps its quarantine mark; marks list only marked channels.
  const json marks = {{{"channel", 2}, {"marks", {"quarantine"}}},
                      {{"channel", 3}, {"marks", {"limit"}}},
                      {{"channel", 4}, {"marks", {"quarantine"}}},
                      {{"channel", 5}, {"marks", {"silent"}}},
                      {{"channel", 6}, {"marks", {"silent"}}}};
  // The whole array is compared, so an extra entry fails as well: CH 7 (OFF) and CH 8 (checking)
  // are counted on the card but carry no mark.
  EXPECT_EQ(overview["marks"], marks);
}

TEST_F(ProblemsTest, TheListNamesSilentAndOffDevicesMarkedChannelsAndTheLastHoursFailures) {
  set_up(kFarm);
  ProblemFacts facts;
  // First channel 9 and a count of 8, which gives channels 9 to 16 below. This device has no
  // channel in the table, so its entry can come only from here.
  facts.down = {{"127.0.1.3", 9, 8}};
  facts.devices = channels_by_device();
  facts.last_hour.all_busy = 7;
  facts.last_hour.cdr_write_failures = 2;
  facts.database_known = true;
  facts.database_up = false;
  const json list = problems_json(facts);
  const struct {
    const char* kind;
    const char* text;
  } expected[] = {
      {"device_down", "Device 127.0.1.3 does not answer: its channels take no calls"},
      {"device_off", "Device 127.0.1.2: CH 7 OFF"},
      {"device_silent", "Device 127.0.1.2: CH 5, 6 silent: polls not answered"},
      {"channel_quarantined", "CH-2 (127.0.1.1) in quarantine"},
      {"channel_quarantined", "CH-4 (127.0.1.1) in quarantine"},
      {"channel_over_limit", "CH-3 (127.0.1.1) over a usage limit of its SIM"},
      {"all_busy", "7 calls got the all-busy answer in the last hour"},
      {"cdr_write_failures", "2 CDR reports could not be written in the last hour"},
      {"database_unreachable", "The CDR database cannot be reached; CDR lines wait in the spool"},
  };
  // Fatal on purpose: the loop below indexes a const json array, which does not check its bounds.
  ASSERT_EQ(list["problems"].size(), std::size(expected)) << list;
  EXPECT_EQ(list["count"], std::size(expected));
  // Compared by position, so the order is part of the contract: device entries, then marked
  // channels by kind and number, then the last hour's failures and the database.
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list["problems"][i]["kind"], expected[i].kind);
    EXPECT_EQ(list["problems"][i]["text"], expected[i].text);
  }
  EXPECT_EQ(list["problems"][0]["channels"], json({9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(list["problems"][2]["channels"], json({5, 6}));
  // Device entries are keyed by kind and address, channel entries by kind and channel number.
  EXPECT_EQ(list["problems"][2]["key"], "device_silent:127.0.1.2");
  EXPECT_EQ(list["problems"][4]["key"], "channel_quarantined:4");
  // Two of the device's four channels are silent, so the text names them instead of saying all.
  EXPECT_EQ(list["problems"][2]["whole"], false);
}

TEST_F(ProblemsTest, AWholeSilentDeviceIsOneEntryAndAHealthyFarmHasNone) {
  struct Case {
    const char* name;
    std::vector<ChannelSetup> farm;
    size_t problems;
  } cases[] = {
      {"healthy", {{"127.0.1.1", "idle/1", 0, false, false}, {"127.0.1.1", "ring/0", 0, false, false}}, 0},
      {"all silent", {{"127.0.1.1", "-3-", 3, false, false}, {"127.0.1.1", "-3-", 3, false, false}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture does not reset between the cases; both farms have two channels, so this call
    // overwrites all that the case before it set.
    set_up(c.farm);
    ProblemFacts facts;
    facts.devices = channels_by_device();
    facts.database_known = true;
    facts.database_up = true;
    const json list = problems_json(facts);
    ASSERT_EQ(list["count"], c.problems) << list;
    if (c.problems == 1) {
      EXPECT_EQ(list["problems"][0]["whole"], true);
      EXPECT_EQ(list["problems"][0]["text"], "Device 127.0.1.1: all 2 channels silent: polls not answered");
    }
  }
}

}  // namespace
}  // namespace tenvarix::console

// A reload as the SIP server thread sees it: the INI file rewritten, the
// reading on one thread, reload_turn on the test's, and the channel table,
// the settings in force, the Set and Status views and the Log view after.
#include "reload/site_reload.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/call_features.h"
#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/views.h"
#include "policy/channel_groups.h"
#include "policy/pbx_allow.h"
#include "reload/reloadable_settings.h"
#include "routing/call_events.h"
#include "routing/routing_test_env.h"
#include "simcare/sim_care.h"

namespace tenvarix::routing::test {
namespace {

// Hosts, ports and numbers are written for three channels whatever the total, so Total alone
// decides how many are in use. The extra text must be whole sections, since it goes between
// [SipPort] and [MobileNum].
std::string site_ini(int total, const std::string& extra) {
  std::string ini = "[Info]\r\nTotal=" + std::to_string(total) + "\r\n";
  std::string hosts = "[VoipIP]\r\n", ports = "[SipPort]\r\n", numbers = "[MobileNum]\r\n";
  for (int n = 1; n <= 3; ++n) {
    hosts += std::to_string(n) + "=127.0.2." + std::to_string(n) + "\r\n";
    ports += std::to_string(n) + "=5062\r\n";
    numbers += std::to_string(n) + "=017000" + std::to_string(n) + "\r\n";
  }
  return ini + hosts + ports + extra + numbers + "[NotifyTo]\r\nURL=127.0.0.1\r\n";
}

class SiteReloadTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    app::register_call_features();  // the features' settings, as the program has them
    reload::reload_reset_for_test();
    policy::pbx_allow_reset_for_test();
    policy::channel_groups_reset_for_test();
    write_ini(site_ini(3, ""));
    // The SIP server's start: every reloadable group, their rows one block.
    common::SetRows rows;
    common::set_view_capture(&rows);
    ASSERT_TRUE(reload::load_reloadable_settings());
    common::set_view_capture(nullptr);
    reload::reload_remember_set_rows(common::set_view_place(rows));
    channels::server_state().store(channels::kServerRunning);
  }
  void TearDown() override {
    channels::server_state().store(channels::kServerStarting);
    reload::reload_reset_for_test();
    policy::pbx_allow_reset_for_test();
    policy::channel_groups_reset_for_test();
    simcare::sim_care_reset_for_test();
    clear_call_features();
    reload::clear_reloadable_groups();
    RoutingTest::TearDown();
  }
  // reload_site on threads of their own, this thread playing the SIP server.
  std::vector<bool> reload(int at_once = 1) {
    std::vector<char> results(static_cast<size_t>(at_once), 0);
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < at_once; ++i) {
      readers.emplace_back([&, i] {
        results[static_cast<size_t>(i)] = reload::reload_site() ? 1 : 0;
        ++done;
      });
    }
    while (done.load() < at_once) {
      reload::reload_turn();
      usleep(1000);
    }
    for (std::thread& t : readers) t.join();
    return std::vector<bool>(results.begin(), results.end());
  }
  std::string number_of(int index) const {
    char out[channels::kNumberSize];
    channels::channel_copy_mobile_number(index, out, sizeof out);
    return out;
  }
  std::string call_id_of(int index) const {
    char out[channels::kCallIdSize];
    channels::channel_copy_call_id(index, out, sizeof out);
    return out;
  }
  bool has_row(const std::string& row) const {
    const std::vector<std::string> rows = set_rows();
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }
};

TEST_F(SiteReloadTest, ChannelsKeepTheirCallsChangeWhenFreeAndLeaveWhenTheirCallEnds) {
  channels::set_channel_state(0, "LISTEN/1");  // carries a call
  channels::record_call(0, "call-a", "z9hG4bK-a", loopback_addr("127.0.1.1", 5080));
  channels::set_channel_state(1, "idle/1");
  channels::record_call(1, "call-b", "z9hG4bK-b", loopback_addr("127.0.1.1", 5080));
  channels::set_channel_state(2, "INVITE/2");  // carries a call
  const size_t set_rows_before = set_rows().size();

  std::string ini = site_ini(2, "[Replace]\r\nTrying=1\r\n[PbxAllow]\r\nTotal=1\r\n1=127.0.1.1\r\n");
  ini.replace(ini.find("1=0170001"), 9, "1=0170999");
  write_ini(ini);
  EXPECT_EQ(reload(), std::vector<bool>{true});
  EXPECT_TRUE(logged("Reload: 2 channels, 1 changed, 0 added, 1 removed"));

  // Channel 1 carries its call with its old values; channel 2 is unchanged.
  EXPECT_EQ(number_of(0), "0170001");
  EXPECT_EQ(call_id_of(0), "call-a");
  EXPECT_EQ(call_id_of(1), "call-b");
  EXPECT_EQ(channels::channel_record(1).idle.load(), 1);
  EXPECT_FALSE(channels::channel_first_poll_due(1));
  // Channel 3 is removed but still in the table for its call, taking none.
  EXPECT_EQ(channels::channel_count(), 3);
  EXPECT_TRUE(channels::channel_retired(2));
  // The rest is in force at once, and shown.
  EXPECT_TRUE(channels::site_config().trying_first);
  EXPECT_EQ(policy::pbx_allow_in_force().total, 1);
  EXPECT_TRUE(has_row("[Replace]|Trying|1"));
  EXPECT_TRUE(has_row("|Net|127.0.1.1"));
  EXPECT_FALSE(has_row("[Replace]|Trying|0"));
  // The block replaced: one "Net" row more, one "MaxCallSeconds3" row fewer.
  EXPECT_TRUE(has_row("|MaxCallSeconds2|0"));
  EXPECT_FALSE(has_row("|MaxCallSeconds3|0"));
  EXPECT_EQ(set_rows().size(), set_rows_before + 1 - 1);

  // The calls end: channel 1 takes its values and is asked afresh, channel
  // 3 leaves the table and the Status view.
  channels::set_channel_state(0, "idle/1");
  channels::set_channel_state(2, "idle/1");
  reload::reload_turn();
  EXPECT_EQ(number_of(0), "0170999");
  EXPECT_NE(call_id_of(0), "call-a");
  EXPECT_TRUE(channels::channel_first_poll_due(0));
  EXPECT_EQ(channels::channel_record(0).idle.load(), 0);
  EXPECT_EQ(channels::channel_count(), 2);
  EXPECT_EQ(common::view_row_count(common::ViewId::kStatus), 2);
  EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 0, 2), "0170999");

  // Added again: channel 3 comes back as at the start.
  write_ini(site_ini(3, ""));
  EXPECT_EQ(reload(), std::vector<bool>{true});
  EXPECT_TRUE(logged("Reload: 3 channels, 1 changed, 1 added, 0 removed"));
  EXPECT_EQ(channels::channel_count(), 3);
  EXPECT_FALSE(channels::channel_retired(2));
  EXPECT_TRUE(channels::channel_first_poll_due(2));
  EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 2, 6), "-s-");
  EXPECT_FALSE(channels::site_config().trying_first);
}

// The start and a reload read one list of settings: after a start as the
// SIP server makes it, the unchanged file reloaded leaves every Set-view row
// of the block, and every group in force, as the start made them.
TEST_F(SiteReloadTest, TheStartAndAReloadOfTheSameFileReadTheSameSettings) {
  write_ini(
      site_ini(3,
               "[Replace]\r\nTrying=1\r\n[PbxAllow]\r\nTotal=1\r\n1=127.0.1.0/24\r\n"
               "[ChannelGroup]\r\n1=east\r\n2=west\r\n[PrefixRoute]\r\nTotal=2\r\n1=0170=east\r\n2=*=west,east\r\n"));
  reset_views();
  reload::reload_reset_for_test();
  common::SetRows rows;
  common::set_view_capture(&rows);
  ASSERT_TRUE(reload::load_reloadable_settings());
  common::set_view_capture(nullptr);
  reload::reload_remember_set_rows(common::set_view_place(rows));
  const std::vector<std::string> start_rows = set_rows();
  ASSERT_TRUE(has_row("|Net|127.0.1.0/24"));
  ASSERT_EQ(policy::channel_groups_in_force().group_count, 2);
  ASSERT_EQ(policy::channel_groups_in_force().route_count, 2);

  EXPECT_EQ(reload(), std::vector<bool>{true});
  EXPECT_TRUE(logged("Reload: 3 channels, 0 changed, 0 added, 0 removed"));
  EXPECT_EQ(set_rows(), start_rows);
  EXPECT_TRUE(channels::site_config().trying_first);
  EXPECT_EQ(policy::pbx_allow_in_force().total, 1);
  EXPECT_EQ(policy::channel_groups_in_force().group_count, 2);
  EXPECT_EQ(policy::channel_groups_in_force().route_count, 2);
}

TEST_F(SiteReloadTest, AnIniThatCannotBeUsedKeepsEverything) {
  // Moves away from the start's settings first, to two channels with Trying on. Settings that are
  // kept can then be told from settings that fell back to the start or to defaults.
  write_ini(site_ini(2, "[Replace]\r\nTrying=1\r\n"));
  ASSERT_EQ(reload(), std::vector<bool>{true});
  const std::vector<std::string> rows = set_rows();
  // A bad [PbxAllow] entry is merely skipped at the start, but here it makes the reload refuse the
  // whole file. The case with NUL bytes gives its length, since a plain literal would end at the
  // first of them.
  static const struct {
    std::string ini;  // "-" removes the file
    const char* told;
  } cases[] = {
      {"", "missing, 0 or not a number, settings kept"},
      {"[Info]\r\nTotal=0\r\n", "missing, 0 or not a number, settings kept"},
      {"[Info]\r\nTotal=two\r\n", "missing, 0 or not a number, settings kept"},
      {std::string("[Info]\r\nTotal=2\r\n\0", 19), "is no INI text, settings kept"},
      {"[Info]\r\nTotal=2\r\n[PbxAllow]\r\nTotal=1\r\n1=10.0.0.300\r\n",
       "Reload: [PbxAllow] holds an entry that is no address, settings kept"},
      {"-", "Reload: cannot read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    if (c.ini == "-") {
      unlink(common::config_path());
    } else {
      write_ini(c.ini);
    }
    EXPECT_EQ(reload(), std::vector<bool>{false});
    bool told = false;
    // Searches within the message, because some of the expected texts are only a part of the line.
    for (const std::string& m : log_messages()) told = told || m.find(c.told) != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_EQ(channels::channel_count(), 2);
    EXPECT_TRUE(channels::site_config().trying_first);
    EXPECT_EQ(policy::pbx_allow_in_force().total, 0);
    // A refused reload must not touch the shown rows either, not even their order.
    EXPECT_EQ(set_rows(), rows);
  }
}

TEST_F(SiteReloadTest, ReloadsAtOnceRunOneAfterTheOther) {
  write_ini(site_ini(2, ""));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(reload(3), (std::vector<bool>{true, true, true}));
  int lines = 0;
  for (const std::string& m : log_messages()) lines += m.rfind("Reload: 2 channels", 0) == 0 ? 1 : 0;
  EXPECT_EQ(lines, 3);
  // Whichever thread comes first removes channel 3; those after it find nothing left to change, so
  // both lines appear.
  EXPECT_TRUE(logged("Reload: 2 channels, 0 changed, 0 added, 1 removed"));
  EXPECT_TRUE(logged("Reload: 2 channels, 0 changed, 0 added, 0 removed"));
}

TEST_F(SiteReloadTest, NoReloadWithoutARunningSipServer) {
  // The INI from SetUp is usable and turns are still given, so the refusal can come only from this
  // state.
  channels::server_state().store(channels::kServerFailed);
  EXPECT_EQ(reload(), std::vector<bool>{false});
  EXPECT_TRUE(logged("Reload: SIP server not running, settings kept"));
}

}  // namespace
}  // namespace tenvarix::routing::test

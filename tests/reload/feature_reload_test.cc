// A reload puts the call features' settings in force too: [Failover],
// [SimLimit] (usage limits and MaxCallSeconds) and [Quality], and SIM care
// counts the channels a reload adds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/call_features.h"
#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "common/views.h"
#include "failover/failover_settings.h"
#include "policy/channel_groups.h"
#include "policy/pbx_allow.h"
#include "reload/reloadable_settings.h"
#include "reload/site_reload.h"
#include "routing/call_events.h"
#include "routing/routing_test_env.h"
#include "simcare/sim_care.h"
#include "simcare/simcare_settings.h"

namespace tenvarix::routing::test {
namespace {

std::string site_ini(int total, const std::string& features) {
  std::string ini = "[Info]\r\nTotal=" + std::to_string(total) + "\r\n";
  std::string hosts = "[VoipIP]\r\n", ports = "[SipPort]\r\n";
  for (int n = 1; n <= total; ++n) {
    hosts += std::to_string(n) + "=127.0.2." + std::to_string(n) + "\r\n";
    ports += std::to_string(n) + "=5062\r\n";
  }
  return ini + hosts + ports + "[NotifyTo]\r\nURL=127.0.0.1\r\n" + features;
}

class FeatureReloadTest : public RoutingTest {
 protected:
  void start(int total, const std::string& features) {
    app::register_call_features();  // the features' settings, as the program has them
    reload::reload_reset_for_test();
    write_ini(site_ini(total, features));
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
    simcare::install_call_limit_settings(simcare::CallLimitSettings{});
    failover::set_failover_settings(failover::FailoverSettings{});
    clear_call_features();
    reload::clear_reloadable_groups();
    RoutingTest::TearDown();
  }
  // reload_site on a thread of its own, this one playing the SIP server.
  bool reload(int total, const std::string& features) {
    write_ini(site_ini(total, features));
    std::atomic<int> result{-1};
    std::thread reader([&] { result = reload::reload_site() ? 1 : 0; });
    while (result.load() < 0) {
      reload::reload_turn();
      usleep(1000);
    }
    reader.join();
    return result.load() == 1;
  }
  bool has_set_row(const std::string& row) const {
    for (const std::string& r : set_rows()) {
      if (r == row) return true;
    }
    return false;
  }
};

TEST_F(FeatureReloadTest, TheFeaturesSettingsAreReadAgain) {
  start(2, "[Failover]\r\nActive=1\r\nTries=2\r\n[SimLimit]\r\nMaxCallSeconds=60\r\n");
  ASSERT_TRUE(reload(4,
                     "[Failover]\r\nActive=1\r\nTries=4\r\nNoAnswerMs=700\r\nCodes=503\r\n"
                     "[SimLimit]\r\nMaxCallSeconds=30\r\nMaxCallSeconds4=5\r\nDayCalls3=2\r\n"
                     "[Quality]\r\nFailLimit=3\r\nQuarantineMinutes=9\r\nShortSeconds=4\r\n"));
  const failover::FailoverSettings& f = failover::failover_settings();
  EXPECT_TRUE(f.active);
  EXPECT_EQ(f.tries, 4);
  EXPECT_EQ(f.no_answer_ms, 700u);
  EXPECT_TRUE(failover::is_failover_code(f, 503));
  EXPECT_FALSE(failover::is_failover_code(f, 480));
  EXPECT_EQ(simcare::call_limit_seconds(0), 30);
  EXPECT_EQ(simcare::call_limit_seconds(3), 5) << "a channel the reload added";
  const simcare::SimCareSettings& s = simcare::simcare_settings();
  EXPECT_EQ(s.fail_limit, 3);
  EXPECT_EQ(s.quarantine_minutes, 9);
  EXPECT_EQ(s.short_seconds, 4);
  EXPECT_EQ(simcare::channel_limits(2).day_calls, 2);
  // SIM care counts the two channels the reload added.
  EXPECT_EQ(simcare::sim_care_channel_count(), 4);
  EXPECT_TRUE(has_set_row("[Failover]|Active|1"));
  EXPECT_TRUE(has_set_row("|NoAnswerMs|700"));
  EXPECT_TRUE(has_set_row("|MaxCallSeconds4|5"));

  // Everything off again.
  ASSERT_TRUE(reload(4, ""));
  EXPECT_FALSE(failover::failover_settings().active);
  EXPECT_FALSE(simcare::call_limit_settings().any);
  EXPECT_FALSE(simcare::simcare_configured());
}

// A limit a reload adds passes the channel over at once; one it takes away
// lets the channel take calls again.
TEST_F(FeatureReloadTest, UsageLimitsAReloadSetsOrClearsAreInForceAtOnce) {
  start(2, "");
  simcare::note_call_placed(1);
  ASSERT_TRUE(reload(2, "[SimLimit]\r\nDayCalls2=1\r\n"));
  EXPECT_EQ(channels::channel_passed_over(1), channels::kPassOverLimit);
  ASSERT_TRUE(reload(2, ""));
  EXPECT_EQ(channels::channel_passed_over(1), 0);
}

// Failover and the call-length limit switch on and off with a reload: the
// SIP loop asks the features for their turns, whatever was on at the start.
TEST_F(FeatureReloadTest, TimedFeaturesSwitchOnAndOff) {
  start(2, "");
  ASSERT_TRUE(reload(2, "[Failover]\r\nActive=1\r\nNoAnswerMs=300\r\n[SimLimit]\r\nMaxCallSeconds2=10\r\n"));
  EXPECT_TRUE(failover::failover_settings().active);
  EXPECT_EQ(failover::failover_settings().no_answer_ms, 300u);
  EXPECT_TRUE(simcare::call_limit_settings().any);
  EXPECT_EQ(simcare::call_limit_seconds(0), 0);
  EXPECT_EQ(simcare::call_limit_seconds(1), 10);
  ASSERT_TRUE(reload(2, "[Failover]\r\nActive=0\r\n"));
  EXPECT_FALSE(failover::failover_settings().active);
  EXPECT_FALSE(simcare::call_limit_settings().any);
}

}  // namespace
}  // namespace tenvarix::routing::test

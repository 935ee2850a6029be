// SIM care as the SIP server thread drives it: INVITEs through the routing
// decision, the device's answers and the BYE's answer through the relay, the
// device's end reports, on a clock that the test moves.
#include "simcare/sim_care.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/app_paths.h"
#include "common/bounded_copy.h"
#include "common/test_support.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/invite_routing.h"
#include "routing/routing_test_env.h"
#include "simcare/channel_quality.h"
#include "simcare/sim_usage.h"
#include "simcare/simcare_feature.h"

namespace tenvarix::simcare {
namespace {

using routing::test::loopback_addr;
using routing::test::ManualClock;
using routing::test::sip_text;

constexpr uint16_t kDevicePort = 5062;
// Durations are milliseconds in 32 bits, as advance() takes them. The longest jump here, three
// days, is 259,200,000 and fits; the type would wrap at about 49 days.
constexpr uint32_t kSecond = 1000;
constexpr uint32_t kMinute = 60 * kSecond;
constexpr uint32_t kHour = 60 * kMinute;
const common::SockAddr kPbx = loopback_addr("127.0.1.1", 5080);

// ManualClock's wall clock starts at 2023-11-14 22:13:21 UTC.
class SimCareTest : public routing::test::RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    ManualClock::tick = 1000;
    sim_care_reset_for_test();
    ASSERT_TRUE(routing::register_call_feature(sim_care_feature()));
    // The system's Via towards either side; a response comes back under it.
    common::str_copy(channels::site_config().uri_host_ql, "127.0.0.1:5060");
    common::str_copy(channels::site_config().uri_host_ex, "127.0.0.1:5060");
  }
  void TearDown() override {
    routing::clear_call_features();
    sim_care_reset_for_test();
    RoutingTest::TearDown();
  }

  // The site of `count` idle channels and the settings text, then the start.
  void start(int count, const std::string& ini) {
    // The order matters: the channels and the INI text have to be in place before SIM care starts,
    // because the start takes its limits and quality settings from them.
    make_idle_channels(count, kDevicePort);
    write_ini(ini);
    start_sim_care(count);
  }

  static common::SockAddr device(int index) {
    const std::string host = "127.0.2." + std::to_string(index + 1);
    return loopback_addr(host.c_str(), kDevicePort);
  }

  // The Via lines of a message, each ended by CR LF, as a response to it
  // carries them.
  static std::string vias_of(const std::string& msg) {
    std::string vias;
    // A match starts at the CR LF before the header, so the copy begins 2 further on, and the
    // length counted from the match takes in the line's own CR LF. With the match at 10 and the
    // line's end at 40, it copies 30 characters from 12 and stops at 42. The search resumes at the
    // header itself, so the CR LF that ends this line can open the next match.
    for (size_t at = msg.find("\r\nVia:"); at != std::string::npos; at = msg.find("\r\nVia:", at + 2)) {
      vias += msg.substr(at + 2, msg.find("\r\n", at + 2) - at);
    }
    return vias;
  }

  // A new call's INVITE from the PBX; the channel it went to, -1 for all-busy.
  int invite(const std::string& call_id) {
    // The outcome is read from the channel table rather than from the routing result. The Vias are
    // saved only when a channel took the call, so after an all-busy answer they still belong to
    // the earlier call. An answer from the device must therefore be played before the next
    // successful invite().
    const std::string text = routing::test::invite_text(call_id);
    (void)routing::handle_invite(reply_, text.c_str(), kPbx);
    const int index = channels::find_channel_by_call_id(call_id.c_str());
    if (index >= 0) invite_vias_ = vias_of(reply_.text);
    return index;
  }

  // The Via text goes straight in front of From, so it has to end in CR LF, as vias_of() leaves
  // it. The CSeq has to name the method being answered, since INVITE and BYE responses share the
  // Call-ID.
  static std::string response(const char* status, const std::string& vias, const std::string& call_id,
                              const char* cseq) {
    return std::string(status) + "\r\n" + vias + "From: <sip:pbx@127.0.1.1>;tag=abc\r\n" +
           "To: <sip:100@127.0.0.1>;tag=dev\r\nCall-ID: " + call_id + "\r\nCSeq: " + cseq +
           "\r\nContent-Length: 0\r\n\r\n";
  }

  // Takes a bare Via value; the header name and the line end are added here.
  static std::string bye(const std::string& call_id, const char* via) {
    return "BYE sip:100@127.0.0.1 SIP/2.0\r\nVia: " + std::string(via) +
           "\r\nFrom: <sip:pbx@127.0.1.1>;tag=abc\r\nTo: <sip:100@127.0.0.1>;tag=dev\r\nCall-ID: " + call_id +
           "\r\nCSeq: 2 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  }

  // The device's response to the call's INVITE, relayed to the PBX.
  void device_answers(int index, const std::string& call_id, const char* status) {
    const std::string text = response(status, invite_vias_, call_id, "1 INVITE");
    ASSERT_TRUE(routing::handle_response(reply_, text.c_str(), device(index))) << text;
  }

  // The PBX hangs up: its BYE to the device, the device's 200 back.
  void pbx_hangs_up(int index, const std::string& call_id) {
    // After the request is handled, the reply buffer holds the BYE as forwarded to the device. The
    // 200 is built from its Vias before the next call uses the same buffer again.
    const std::string request = bye(call_id, "SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-pbxbye");
    ASSERT_TRUE(routing::handle_in_dialog_request(reply_, request.c_str(), kPbx));
    const std::string ok = response("SIP/2.0 200 OK", vias_of(reply_.text), call_id, "2 BYE");
    ASSERT_TRUE(routing::handle_response(reply_, ok.c_str(), device(index))) << ok;
  }

  // The device hangs up: its BYE to the PBX, the PBX's 200 back.
  void device_hangs_up(int index, const std::string& call_id) {
    const std::string request = bye(call_id, "SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-devbye");
    ASSERT_TRUE(routing::handle_in_dialog_request(reply_, request.c_str(), device(index)));
    const std::string ok = response("SIP/2.0 200 OK", vias_of(reply_.text), call_id, "2 BYE");
    ASSERT_TRUE(routing::handle_response(reply_, ok.c_str(), kPbx)) << ok;
  }

  // The device reports the channel idle again, as it does after each call.
  void device_idle(int index) {
    // The two steps stand for one report. The state makes the channel available to routing again;
    // the note lets SIM care close a call that is still open, which counts as a failure when no
    // answer ever came.
    channels::set_channel_state(index, "idle/1");
    note_channel_reported(index);
  }

  // One whole call on `index` answered for `held_ms`, ended by the BYE's 200.
  void answered_call(int index, const std::string& call_id, uint32_t held_ms) {
    // A fatal assertion in a helper leaves only the helper, not the test that called it. The clock
    // stands still until the 200 OK, so these calls ring with a delay of 0 ms and their length is
    // exactly held_ms.
    ASSERT_EQ(invite(call_id), index);
    device_answers(index, call_id, "SIP/2.0 180 Ringing");
    device_answers(index, call_id, "SIP/2.0 200 OK");
    advance(held_ms);
    pbx_hangs_up(index, call_id);
    device_idle(index);
  }

  // Takes no time on the clock. Whether the call counts as a failure depends on the status: 503
  // does, 486 does not.
  void failed_call(int index, const std::string& call_id, const char* status) {
    ASSERT_EQ(invite(call_id), index);
    device_answers(index, call_id, status);
    device_idle(index);
  }

  // The clock jumps in one step and SIM care gets a single tick at the end of it, so a long jump
  // tests catching up, not a series of passes in between.
  static void advance(uint32_t ms) {
    ManualClock::tick += ms;
    sim_care_tick();
  }

  // Compares whole messages, so an expected text needs its leading blank and nothing may follow
  // it. The log carries on through a restart inside a test.
  int log_count(const std::string& message) const {
    int n = 0;
    for (const std::string& m : log_messages()) n += m == message ? 1 : 0;
    return n;
  }

  std::string usage_path() const { return std::string(common::app_paths().exe_dir) + "sim-usage.ini"; }
  std::string quarantine_path() const { return std::string(common::app_paths().exe_dir) + "quarantine.ini"; }

  // The next start of the SIP server after stop_sim_care: the table rebuilt
  // from the site.
  void start_again(int count, const std::string& ini) {
    sim_care_reset_for_test();
    channels::channel_table_reset_for_test();
    routing::set_rr_position(-1);
    start(count, ini);
  }

  // Holds the zone for the whole test, so that midnight and the reset day fall where the tests
  // count on them, whatever zone the machine is in.
  common::testing::ScopedTimeZone utc_{"UTC"};
  routing::SipReply reply_;
  std::string invite_vias_;  // of the last INVITE as forwarded to its device
};

TEST_F(SimCareTest, DayMinutesReachedPassesTheChannelOverUntilTheNextDay) {
  start(2, "[SimLimit]\r\nDayMinutes1=2\r\n");
  answered_call(0, "a1", 61 * kSecond);  // 2 minutes, rounded up
  EXPECT_EQ(usage_counters(0).day_minutes.load(), 2);
  // Reaching the limit is enough: 2 minutes used of 2 allowed already passes the channel over.
  EXPECT_EQ(channels::channel_passed_over(0), channels::kPassOverLimit);
  EXPECT_EQ(invite("a2"), 1) << "channel 1 idle but over its limit";
  device_answers(1, "a2", "SIP/2.0 486 Busy Here");
  device_idle(1);
  EXPECT_EQ(invite("a3"), 1);
  char state[32];
  channels::channel_copy_state_text(0, state, sizeof state);
  EXPECT_STREQ(state, "idle/1") << "the state cell keeps the device's state";
  device_idle(1);

  // The clock stood at 22:14:22 after the 61-second call, so two hours lead to 00:14:22 on the
  // 15th. The day counter restarts while the month counter keeps its 2 minutes.
  advance(2 * kHour);  // past midnight
  EXPECT_EQ(channels::channel_passed_over(0), 0);
  EXPECT_EQ(usage_counters(0).day_minutes.load(), 0);
  EXPECT_EQ(usage_counters(0).month_minutes.load(), 2);
  EXPECT_EQ(invite("a4"), 0);
}

TEST_F(SimCareTest, EachLimitWithItsOwnOrTheDefaultKey) {
  static const struct {
    const char* ini;
    int calls;  // 1-minute calls on channel 1 before the check
    bool over;
  } cases[] = {
      {"[SimLimit]\r\nDefaultDayCalls=2\r\n", 1, false},
      {"[SimLimit]\r\nDefaultDayCalls=2\r\n", 2, true},
      {"[SimLimit]\r\nDefaultDayCalls=2\r\nDayCalls1=0\r\n", 3, false},  // its own 0: no limit
      {"[SimLimit]\r\nDefaultMonthMinutes=3\r\n", 2, false},
      {"[SimLimit]\r\nDefaultMonthMinutes=3\r\nMonthMinutes1=2\r\n", 2, true},
      {"[SimLimit]\r\nDefaultDayMinutes=-5\r\n", 3, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    sim_care_reset_for_test();
    channels::channel_table_reset_for_test();
    std::filesystem::remove(usage_path());
    start(1, cases[i].ini);
    for (int n = 0; n < cases[i].calls; ++n)
      answered_call(0, "c" + std::to_string(i) + "-" + std::to_string(n), kMinute);
    EXPECT_EQ(channels::channel_passed_over(0) == channels::kPassOverLimit, cases[i].over);
    EXPECT_EQ(invite("next" + std::to_string(i)) == 0, !cases[i].over);
  }
}

TEST_F(SimCareTest, MonthCountersRestartOnTheResetDayOnly) {
  // The 14th; the month counters restart on the 16th.
  start(1, "[SimLimit]\r\nMonthMinutes1=1\r\nResetDay=16\r\n");
  // Ten seconds are rounded up to 1 minute, which already reaches the monthly limit of 1.
  answered_call(0, "m1", 10 * kSecond);
  EXPECT_EQ(channels::channel_passed_over(0), channels::kPassOverLimit);
  advance(24 * kHour);  // the 15th: a new day, the same period
  EXPECT_EQ(usage_counters(0).month_minutes.load(), 1);
  EXPECT_EQ(channels::channel_passed_over(0), channels::kPassOverLimit);
  advance(24 * kHour);  // the 16th
  EXPECT_EQ(usage_counters(0).month_minutes.load(), 0);
  EXPECT_EQ(channels::channel_passed_over(0), 0);
}

TEST_F(SimCareTest, UsageSurvivesARestartThroughSimUsageIni) {
  start(1, "[SimLimit]\r\nDayMinutes1=2\r\n");
  EXPECT_EQ(log_count("SIM usage: sim-usage.ini not read, counters from 0"), 1);
  // Rounding is per call: 40 s and 15 s count as 1 minute each, so 55 s of talk reach the limit of
  // 2. The further 5 s complete the minute after which the file is written.
  answered_call(0, "r1", 40 * kSecond);
  answered_call(0, "r2", 15 * kSecond);
  EXPECT_FALSE(std::filesystem::exists(usage_path())) << "not before a minute has passed";
  advance(5 * kSecond);
  const std::string written = common::testing::read_bytes(usage_path());
  EXPECT_NE(written.find("[DayMinutes]\r\n1=2\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("[DayCalls]\r\n1=2\r\n"), std::string::npos) << written;
  stop_sim_care();

  // The next start: the limit is still reached, and nothing is logged.
  sim_care_reset_for_test();
  // Clearing the memory of both modules leaves the file as the one source from which the 2 minutes
  // can come back.
  channels::channel_table_reset_for_test();
  start(1, "[SimLimit]\r\nDayMinutes1=2\r\n");
  EXPECT_EQ(log_count("SIM usage: sim-usage.ini not read, counters from 0"), 1) << "the first start's only";
  EXPECT_EQ(usage_counters(0).day_minutes.load(), 2);
  EXPECT_EQ(channels::channel_passed_over(0), channels::kPassOverLimit);
  EXPECT_EQ(invite("r3"), -1);
}

TEST_F(SimCareTest, AnUnreadableUsageFileStartsFromZeroWithOneLine) {
  // Written before the start, which is when the file is read. Content without usable counters is
  // treated like a missing file.
  common::testing::write_bytes(usage_path(), "garbage\r\n");
  start(1, "[SimLimit]\r\nDayCalls1=5\r\n");
  EXPECT_EQ(log_count("SIM usage: sim-usage.ini not read, counters from 0"), 1);
  EXPECT_EQ(usage_counters(0).day_calls.load(), 0);
}

TEST_F(SimCareTest, FailuresInARowQuarantineAndTheChannelComesBack) {
  start(1, "[Quality]\r\nFailLimit=3\r\nQuarantineMinutes=30\r\n");
  // The row of failures runs 1 after q1, back to 0 with the busy callee of q2, 1 after q3 and 2
  // after q4. Had q2 left the count alone, q4 would have been the third failure and the check
  // below would find a quarantine.
  failed_call(0, "q1", "SIP/2.0 503 Service Unavailable");
  failed_call(0, "q2", "SIP/2.0 486 Busy Here");  // the callee was busy: the channel works
  failed_call(0, "q3", "SIP/2.0 503 Service Unavailable");
  failed_call(0, "q4", "SIP/2.0 408 Request Timeout");
  EXPECT_EQ(channels::channel_passed_over(0), 0);
  ASSERT_EQ(invite("q5"), 0);
  device_idle(0);  // ended by the device without any answer: a failure too
  EXPECT_EQ(log_count(" CH-1 quarantined (3 failures)"), 1);
  EXPECT_EQ(channels::channel_passed_over(0), channels::kPassOverQuarantine);
  EXPECT_TRUE(channel_care(0).quarantined);
  EXPECT_EQ(invite("q6"), -1);

  // One second before the 30 minutes are over nothing has changed; the channel returns exactly at
  // the full time. Its row of failures restarts at 0, so it takes three new ones to quarantine it
  // again.
  advance(30 * kMinute - kSecond);
  EXPECT_EQ(log_count(" CH-1 back from quarantine"), 0);
  advance(kSecond);
  EXPECT_EQ(log_count(" CH-1 back from quarantine"), 1);
  EXPECT_EQ(channels::channel_passed_over(0), 0);
  EXPECT_EQ(channel_care(0).failures_in_row, 0);
  EXPECT_EQ(invite("q7"), 0);
}

// The quarantine and the runs of failures outlast a restart: quarantine.ini
// holds when each quarantine ends on the wall clock, so the next run passes
// the channel over for the time it had left, not for a new QuarantineMinutes.
TEST_F(SimCareTest, QuarantineSurvivesARestartThroughQuarantineIni) {
  const std::string ini = "[Quality]\r\nFailLimit=2\r\nQuarantineMinutes=30\r\n";
  start(2, ini);
  failed_call(0, "k1", "SIP/2.0 503 Service Unavailable");
  failed_call(1, "k2", "SIP/2.0 503 Service Unavailable");
  failed_call(0, "k3", "SIP/2.0 503 Service Unavailable");
  ASSERT_TRUE(channel_care(0).quarantined);
  advance(kSecond);  // the quarantine is written at the next tick
  const std::string written = common::testing::read_bytes(quarantine_path());
  EXPECT_NE(written.find("[Quarantine]\r\n1="), std::string::npos) << written;
  EXPECT_EQ(written.find("\r\n2="), written.rfind("\r\n2=")) << "channel 2 is only in a run of failures";
  advance(10 * kMinute);

  stop_sim_care();
  start_again(2, ini);
  EXPECT_EQ(log_count(" CH-1 quarantined (2 failures), kept over the restart"), 1);
  EXPECT_TRUE(channel_care(0).quarantined);
  EXPECT_EQ(channels::channel_passed_over(0), channels::kPassOverQuarantine);
  EXPECT_NEAR(channel_care(0).quarantine_left_s, 20u * 60u - 1u, 2u);
  EXPECT_FALSE(channel_care(1).quarantined);
  EXPECT_EQ(channel_care(1).failures_in_row, 1);
  failed_call(1, "k4", "SIP/2.0 503 Service Unavailable");
  EXPECT_EQ(log_count(" CH-2 quarantined (2 failures)"), 1) << "the run of failures counted on";

  advance(20 * kMinute);
  EXPECT_EQ(log_count(" CH-1 back from quarantine"), 1);

  // A quarantine that ended while the program was stopped is not taken.
  advance(31 * kMinute);
  stop_sim_care();
  common::testing::write_bytes(quarantine_path(), "[Quarantine]\r\n1=1000\r\n[FailuresInRow]\r\n1=7\r\n");
  start_again(2, ini);
  EXPECT_FALSE(channel_care(0).quarantined);
  EXPECT_EQ(channel_care(0).failures_in_row, 0);
  EXPECT_EQ(invite("k5"), 0);

  // Without FailLimit the file is neither read nor written.
  stop_sim_care();
  std::filesystem::remove(quarantine_path());
  start_again(2, "[Quality]\r\nFailLimit=0\r\n");
  failed_call(0, "k6", "SIP/2.0 503 Service Unavailable");
  advance(2 * kMinute);
  stop_sim_care();
  EXPECT_FALSE(std::filesystem::exists(quarantine_path()));
}

TEST_F(SimCareTest, ShortAnsweredCallsFailOnlyWithShortSeconds) {
  start(1, "[Quality]\r\nFailLimit=2\r\nShortSeconds=5\r\n");
  // With a limit of 5 s the 4 s call counts 1, the 6 s call resets to 0, and the next 4 s call
  // counts 1 again. The 1 s call makes it 2, which is FailLimit.
  answered_call(0, "s1", 4 * kSecond);
  answered_call(0, "s2", 6 * kSecond);
  answered_call(0, "s3", 4 * kSecond);
  EXPECT_EQ(channel_care(0).failures_in_row, 1);
  answered_call(0, "s4", 1 * kSecond);
  EXPECT_EQ(log_count(" CH-1 quarantined (2 failures)"), 1);
}

TEST_F(SimCareTest, TheConsoleEndsAQuarantine) {
  start(1, "[Quality]\r\nFailLimit=1\r\n");
  // The result tells whether a quarantine was really ended, so it is false both before one begins
  // and on a second request, which also logs nothing more.
  EXPECT_FALSE(end_quarantine(0));
  failed_call(0, "e1", "SIP/2.0 500 Server Internal Error");
  ASSERT_TRUE(channel_care(0).quarantined);
  // The INI gives no QuarantineMinutes, so the default of 30 applies, and no time has passed since
  // the failure.
  EXPECT_EQ(channel_care(0).quarantine_left_s, 30u * 60u);
  EXPECT_TRUE(end_quarantine(0));
  EXPECT_FALSE(end_quarantine(0));
  EXPECT_EQ(log_count(" CH-1 back from quarantine"), 1);
  EXPECT_EQ(invite("e2"), 0);
}

TEST_F(SimCareTest, WithoutSettingsNothingIsPassedOverWrittenOrLogged) {
  start(1, "");
  const size_t lines = log_messages().size();
  for (int n = 0; n < 40; ++n) failed_call(0, "n" + std::to_string(n), "SIP/2.0 503 Service Unavailable");
  for (int n = 0; n < 5; ++n) answered_call(0, "t" + std::to_string(n), 30 * kMinute);
  advance(3 * 24 * kHour);
  stop_sim_care();
  EXPECT_EQ(channels::channel_passed_over(0), 0);
  EXPECT_FALSE(std::filesystem::exists(usage_path()));
  EXPECT_FALSE(std::filesystem::exists(quarantine_path()));
  size_t routing_lines = 0;
  for (const std::string& m : log_messages()) {
    routing_lines += m.find("-> CH-1") != std::string::npos || m.find(" BYE at CH-1") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(log_messages().size() - lines, routing_lines) << "only the routing and BYE lines of today";
}

TEST_F(SimCareTest, SettingsAreWrittenBackAndListedInTheSetView) {
  start(2, "[SimLimit]\r\nDayCalls2=7\r\nResetDay=40\r\n");
  const std::string ini = read_ini();
  for (const char* line :
       {"DefaultDayMinutes=0\r\n", "DefaultMonthMinutes=0\r\n", "DefaultDayCalls=0\r\n", "ResetDay=40\r\n",
        "DayCalls2=7\r\n", "[Quality]\r\nFailLimit=0\r\n", "QuarantineMinutes=30\r\n", "ShortSeconds=0\r\n"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
  }
  EXPECT_EQ(ini.find("DayMinutes1"), std::string::npos) << "a channel's own key only when present";
  EXPECT_EQ(simcare_settings().reset_day, 1) << "outside 1..28";
  EXPECT_EQ(simcare_settings().limits[1].day_calls, 7);
  const std::vector<std::string> rows = set_rows();
  const std::vector<std::string> want = {"[SimLimit]|DefaultDayMinutes|0",
                                         "|DefaultMonthMinutes|0",
                                         "|DefaultDayCalls|0",
                                         "|ResetDay|40",
                                         "||",
                                         "[Quality]|FailLimit|0",
                                         "|QuarantineMinutes|30",
                                         "|ShortSeconds|0",
                                         "||"};
  ASSERT_GE(rows.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(rows.end() - static_cast<long>(want.size()), rows.end()), want);
}

TEST_F(SimCareTest, QualityFiguresSinceStartAndOverTheLastHour) {
  start(1, "");
  ASSERT_EQ(invite("p1"), 0);
  // These 2 seconds before the 183 are the call's post-dial delay; the 180 that follows does not
  // replace it.
  advance(2 * kSecond);
  device_answers(0, "p1", "SIP/2.0 183 Session Progress");
  device_answers(0, "p1", "SIP/2.0 180 Ringing");  // only the first counts
  device_answers(0, "p1", "SIP/2.0 200 OK");
  advance(30 * kSecond);
  device_hangs_up(0, "p1");  // the PBX's answer to the device's BYE ends the call
  device_idle(0);
  failed_call(0, "p2", "SIP/2.0 503 Service Unavailable");
  // Moves p1 and p2 out of the last hour, leaving p3 alone in the hourly figures.
  advance(2 * kHour);
  answered_call(0, "p3", 10 * kSecond);

  const QualityFigures all = quality_since_start(0);
  // Three attempts, two answered, give 66.667 percent. The answered time is 30 s + 10 s = 40,000
  // ms, or 20 s per answered call. p2 got its 503 without ringing and so adds nothing to the delay
  // figures, which average p1's 2000 ms and p3's 0 ms.
  EXPECT_EQ(all.attempts, 3u);
  EXPECT_EQ(all.answered, 2u);
  EXPECT_EQ(all.answered_ms, 40000u);
  EXPECT_EQ(all.pdd_calls, 2u);
  EXPECT_DOUBLE_EQ(quality_acd_seconds(all), 20.0);
  EXPECT_NEAR(quality_asr_percent(all), 66.667, 0.001);
  EXPECT_DOUBLE_EQ(quality_pdd_ms(all), 1000.0);  // 2000 ms and 0 ms
  const QualityFigures hour = quality_last_hour(0, common::utc_now_ms());
  EXPECT_EQ(hour.attempts, 1u);
  EXPECT_EQ(hour.answered, 1u);
  EXPECT_DOUBLE_EQ(quality_asr_percent(hour), 100.0);
}

}  // namespace
}  // namespace tenvarix::simcare

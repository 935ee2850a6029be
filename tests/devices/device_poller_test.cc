#include "devices/device_poller.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/clock.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/views.h"
#include "common/worker_thread.h"
#include "device_test_env.h"
#include "devices/device_health.h"
#include "devices/poller_settings.h"

namespace tenvarix::devices::test {
namespace {

TEST(FormatPollQuestion, ByPeerVersion) {
  const struct {
    int32_t poll_protocol;
    int index;
    const char* question;
  } cases[] = {
      {0, 0, "$$$KXHOST-CMD:ASK-STATE,ID=10000"},  {1, 0, "$$$KXHOST-CMD:ASK-STATE,ID=10000"},
      {2, 0, "$$$KXHOST-CMD2:ASK-STATE,ID=10000"}, {3, 1023, "$$$KXHOST-CMD:ASK-STATE,ID=11023"},
      {2, 5, "$$$KXHOST-CMD2:ASK-STATE,ID=10005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    char out[kQuestionSize];
    EXPECT_STREQ(format_poll_question(out, c.poll_protocol, c.index), c.question);
  }
}

struct Question {
  int channel;
  std::string body;
  uint32_t tick;
};

// The fake clock starts just before the 32-bit wrap, so every due-time
// comparison of a run crosses it. Sleeping advances the tick and lets the
// loopback devices answer; nothing waits in real time but the loopback.
constexpr uint32_t kStartTick = 0xFFFFF000u;

class DevicePollerTest : public DeviceFarmTest {
 protected:
  void SetUp() override {
    DeviceFarmTest::SetUp();
    current = this;
    now_ = kStartTick;
    static const common::ClockHooks hooks{&fake_tick, nullptr, &fake_sleep};
    common::set_clock_hooks(&hooks);
  }
  void TearDown() override {
    DeviceFarmTest::TearDown();
    current = nullptr;
  }

  // Runs the poller on this thread until `stop` says so (checked after every
  // pause) or the fake time limit is reached. Returns the run state the
  // poller left in: kStopRequested after a stop, kRunning when it ended by
  // itself.
  int32_t run(std::function<bool()> stop, uint32_t limit_ms = 120000) {
    stop_ = std::move(stop);
    limit_ = limit_ms;
    worker_.run_state.store(common::kRunning);
    device_poller_run(worker_);
    return worker_.run_state.load();
  }
  uint32_t elapsed() const { return now_ - kStartTick; }
  std::vector<Question> questions_to(int channel) const {
    std::vector<Question> out;
    for (const Question& q : questions_) {
      if (q.channel == channel) out.push_back(q);
    }
    return out;
  }
  std::string body_of(int channel) const {
    return "###KXVOIP-REPORT:ID=" + std::to_string(10000 + channel) + ";CH=1;SQ=20;RN=idle;FE=1;";
  }

  bool answering_[kMaxTestChannels] = {};
  std::vector<Question> questions_;
  std::vector<std::string> history_[kMaxTestChannels];  // distinct states in order
  std::function<void()> on_pause_;                      // test's own action per pause

 private:
  static uint32_t fake_tick() { return current->now_; }
  static void fake_sleep(uint32_t ms) { current->pause(ms); }

  void pause(uint32_t ms) {
    now_ += ms;
    collect_questions();
    deliver_reports(1);
    record_states();
    if (on_pause_) on_pause_();
    if ((stop_ && stop_()) || elapsed() >= limit_) worker_.run_state.store(common::kStopRequested);
  }
  void collect_questions() {
    const int total = channels::channel_count();
    for (int i = 0; i < total; ++i) {
      for (const Datagram& d : drain(devices_[i], 1)) {
        const size_t body = d.text.find("\r\n\r\n");
        questions_.push_back({i, body == std::string::npos ? "" : d.text.substr(body + 4), now_});
        if (answering_[i]) send_from_device(i, body_of(i));
      }
    }
  }
  void record_states() {
    const int total = channels::channel_count();
    for (int i = 0; i < total; ++i) {
      const std::string state = state_of(i);
      if (history_[i].empty() || history_[i].back() != state) history_[i].push_back(state);
    }
  }

  static DevicePollerTest* current;
  uint32_t now_ = 0;
  uint32_t limit_ = 0;
  std::function<bool()> stop_;
  common::WorkerThread worker_;
};

DevicePollerTest* DevicePollerTest::current = nullptr;

TEST_F(DevicePollerTest, FirstPassAsksOnceOrFiveTimes) {
  add_channels(3);
  answering_[0] = answering_[2] = true;
  EXPECT_EQ(run([] { return true; }), common::kStopRequested);  // stop at the first look

  ASSERT_EQ(questions_to(0).size(), 1u);
  EXPECT_EQ(questions_to(0)[0].body, "$$$KXHOST-CMD:ASK-STATE,ID=10000");
  const std::vector<Question> silent = questions_to(1);
  ASSERT_EQ(silent.size(), 5u);
  for (size_t n = 1; n < silent.size(); ++n) {
    EXPECT_EQ(silent[n].tick - silent[n - 1].tick, kFirstPassPauseMs);
    EXPECT_EQ(silent[n].body, "$$$KXHOST-CMD:ASK-STATE,ID=10001");
  }
  EXPECT_EQ(questions_to(2).size(), 1u);
  EXPECT_EQ(state_of(0), "idle/1");
  EXPECT_EQ(state_of(1), "checking");
  EXPECT_EQ(state_of(2), "idle/1");
  // One channel answered, and the pass ended with a summary.
  EXPECT_EQ(common::status_bar_snapshot().parts[2], "total:3,idle:2,busy:1,dial:0,ring:0,listen:0,end:0,OFF:0,unk:1");
}

TEST_F(DevicePollerTest, PeerVersionTwoAsksTheOtherQuestion) {
  add_channels(1);
  channels::site_config().poll_protocol = 2;
  answering_[0] = true;
  run([] { return true; });
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].body, "$$$KXHOST-CMD2:ASK-STATE,ID=10000");
}

TEST_F(DevicePollerTest, SilentChannelCountsMissesUntilItReportsIdle) {
  add_channels(1);
  const channels::ChannelRecord& record = channels::channel_record(0);
  int32_t missed_at_third = -1;
  int32_t idle_at_third = -1;
  std::string summary_at_third;
  on_pause_ = [&] {
    // The device comes back once the third miss shows.
    if (!answering_[0] && history_[0].size() == 4) {
      missed_at_third = record.missed_polls.load();
      idle_at_third = record.idle.load();
      summary_at_third = common::status_bar_snapshot().parts[2];
      answering_[0] = true;
    }
  };
  EXPECT_EQ(run([this] { return history_[0].back() == "idle/1"; }), common::kStopRequested);
  const std::vector<std::string> expected = {"checking", "-1-", "-2-", "-3-", "idle/1"};
  EXPECT_EQ(history_[0], expected);
  EXPECT_EQ(missed_at_third, 3);
  EXPECT_EQ(idle_at_third, 0);
  EXPECT_EQ(summary_at_third, "total:1,idle:0,busy:1,dial:0,ring:0,listen:0,end:0,OFF:0,unk:1");
  EXPECT_EQ(record.missed_polls.load(), 0);
  EXPECT_EQ(record.idle.load(), 1);

  // A miss cycle is five questions 512 ms apart, and the next cycle waits for
  // the 10 s due time; the answered cycle needed one question.
  const std::vector<Question> asked = questions_to(0);
  ASSERT_EQ(asked.size(), 5u + 3 * 5u + 1u);
  for (size_t n = 6; n < 10; ++n) EXPECT_EQ(asked[n].tick - asked[n - 1].tick, kSteadyPauseMs);
  EXPECT_GE(static_cast<int32_t>(asked[10].tick - asked[9].tick), static_cast<int32_t>(kPollAgainMs));
}

TEST_F(DevicePollerTest, MissCounterStopsAt99999) {
  add_channels(1);
  on_pause_ = [this] {
    // After the first pass has reset the counter, put it near its limit.
    if (history_[0].back() == "checking" && elapsed() > 100) {
      channels::channel_record(0).missed_polls.store(99998);
    }
  };
  run([] { return false; }, 40000);
  const std::vector<std::string> expected = {"checking", "-99999-"};
  EXPECT_EQ(history_[0], expected);
  EXPECT_GE(questions_.size(), 5u + 2 * 5u);  // at least two missed cycles
  EXPECT_EQ(channels::channel_record(0).missed_polls.load(), 99999);
}

TEST_F(DevicePollerTest, AnsweringChannelIsAskedOnlyWhenDue) {
  add_channels(1);
  answering_[0] = true;
  uint32_t reported_at = 0;
  on_pause_ = [&] {
    // An unsolicited report 8 s after the first pass also counts as an answer.
    if (reported_at == 0 && elapsed() >= 8000) {
      reported_at = kStartTick + elapsed();
      send_from_device(0, body_of(0));
      deliver_reports(50);
    }
  };
  run([this] { return questions_.size() >= 3; });
  ASSERT_EQ(questions_.size(), 3u);
  const int32_t gap = static_cast<int32_t>(questions_[1].tick - reported_at);
  EXPECT_GE(gap, static_cast<int32_t>(kPollAgainMs));
  EXPECT_LT(gap, static_cast<int32_t>(kPollAgainMs + 2 * kPollStepMs));
  const int32_t next_gap = static_cast<int32_t>(questions_[2].tick - questions_[1].tick);
  EXPECT_GE(next_gap, static_cast<int32_t>(kPollAgainMs));
  EXPECT_EQ(channels::channel_record(0).missed_polls.load(), 0);
}

// A call sent to a channel ("INVITE/2", the system's own write) just before
// its device dies: the channel is still asked when its last report makes it
// due, and a system write while the poller waits is no answer.
TEST_F(DevicePollerTest, ChannelThatTookACallIsAskedWhenDue) {
  add_channels(1);
  answering_[0] = true;
  uint32_t call_at = 0;
  on_pause_ = [&] {
    if (call_at == 0 && elapsed() >= 8000) {
      call_at = kStartTick + elapsed();
      answering_[0] = false;
      channels::set_channel_state(0, "INVITE/2");
    }
    // Calls keep being written while the poller waits for the dead device.
    if (questions_.size() >= 2 && history_[0].back() == "INVITE/2") channels::set_channel_state(0, "INVITE/2");
  };
  run([this] { return history_[0].back() == "-1-"; });
  // "checking" is replaced by the answer before the first look.
  const std::vector<std::string> expected = {"idle/1", "INVITE/2", "-1-"};
  EXPECT_EQ(history_[0], expected);
  const std::vector<Question> asked = questions_to(0);
  ASSERT_EQ(asked.size(), 1u + 5u);
  // Due 10 s after the first pass's answer, not 10 s after the call.
  const int32_t due_gap = static_cast<int32_t>(asked[1].tick - asked[0].tick);
  EXPECT_GE(due_gap, static_cast<int32_t>(kPollAgainMs));
  EXPECT_LT(due_gap, static_cast<int32_t>(kPollAgainMs + 2 * kPollStepMs));
  EXPECT_LT(static_cast<int32_t>(asked[1].tick - call_at), static_cast<int32_t>(kPollAgainMs));
}

TEST_F(DevicePollerTest, UnresolvableHostIsNotAMiss) {
  add_channels(1);
  set_device_host(0, "");
  run([] { return false; }, 40000);
  EXPECT_TRUE(questions_.empty());
  const std::vector<std::string> expected = {"addr err"};
  EXPECT_EQ(history_[0], expected);  // "checking" is replaced before the first look
  EXPECT_EQ(channels::channel_record(0).missed_polls.load(), 0);
}

TEST_F(DevicePollerTest, FailedSipServerMeansNoPoll) {
  add_channels(2);
  channels::server_state().store(channels::kServerFailed);
  EXPECT_EQ(run([] { return false; }), common::kRunning);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(state_of(0), "");
  EXPECT_EQ(state_of(1), "");
}

TEST_F(DevicePollerTest, WaitsForTheSipServerIn127MsSteps) {
  add_channels(1);
  answering_[0] = true;
  channels::server_state().store(channels::kServerStarting);
  on_pause_ = [this] {
    if (elapsed() >= 500) channels::server_state().store(channels::kServerRunning);
  };
  run([this] { return !questions_.empty(); });
  ASSERT_FALSE(questions_.empty());
  // Four waits of 127 ms, then the first question and its 10 ms pause.
  EXPECT_EQ(questions_[0].tick - kStartTick, 4 * kServerWaitStepMs + kFirstPassPauseMs);
}

TEST_F(DevicePollerTest, NoChannelsNoPoll) {
  EXPECT_EQ(run([] { return false; }), common::kRunning);
  EXPECT_EQ(elapsed(), 0u);
}

// [Poller] Mode 1: the hosts side by side. Each test channel is a device
// host of its own (127.0.31.n).
class HealthPollerTest : public DevicePollerTest {
 protected:
  void SetUp() override {
    DevicePollerTest::SetUp();
    char pattern[] = "/tmp/tenvarix-health-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ini_ = dir_ + "/tenvarix.ini";
    write_ini("[Poller]\r\nMode=1\r\n");
    common::config_bind(ini_.c_str());
  }
  void TearDown() override {
    common::config_bind("");
    std::remove(ini_.c_str());
    std::remove(dir_.c_str());
    DevicePollerTest::TearDown();
  }
  void write_ini(const std::string& text) {
    FILE* f = std::fopen(ini_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  static bool logged(const std::string& line) {
    for (const auto& row : common::view_changes_since(common::ViewId::kLog, 0).rows) {
      for (const auto& cell : row.cells) {
        if (cell.find(line) != std::string::npos) return true;
      }
    }
    return false;
  }
  std::string dir_;
  std::string ini_;
};

TEST_F(HealthPollerTest, FirstPassAsksEveryChannelOnceAtTheRateBound) {
  add_channels(8);
  for (bool& a : answering_) a = true;
  run([this] { return elapsed() >= 600; });
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(questions_to(i).size(), 1u);
    EXPECT_EQ(questions_to(i)[0].body, "$$$KXHOST-CMD:ASK-STATE,ID=" + std::to_string(10000 + i));
    EXPECT_EQ(state_of(i), "idle/1");
    // 1000 questions a second for the farm: one a millisecond.
    if (i > 0) {
      EXPECT_EQ(questions_to(i)[0].tick - questions_to(i - 1)[0].tick, 1u);
    }
  }
  EXPECT_EQ(poll_questions_total() > 0, true);
  // The section as read is written back.
  std::string ini;
  ASSERT_TRUE(common::ini_file_read(ini_.c_str(), ini));
  EXPECT_NE(ini.find("DeviceSeconds=10\r\nQuestionsPerSecond=1000\r\nMisses=2\r\nAnswerMs=500\r\n"
                     "InviteAnswerMs=1500\r\n"),
            std::string::npos);
}

TEST_F(HealthPollerTest, AtRestEachHostIsAskedOncePerDeviceSeconds) {
  add_channels(4);
  for (bool& a : answering_) a = true;
  run([this] { return elapsed() >= 60500; });
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::vector<Question> asked = questions_to(i);
    ASSERT_EQ(asked.size(), 7u);  // the first pass, then every 10 s
    for (size_t n = 1; n < asked.size(); ++n) {
      EXPECT_GE(static_cast<int32_t>(asked[n].tick - asked[n - 1].tick), 10000);
      EXPECT_LT(static_cast<int32_t>(asked[n].tick - asked[n - 1].tick), 10000 + 100);
    }
  }
}

TEST_F(HealthPollerTest, SilentHostIsTakenOutAfterTwoMissesAndAskedWhenBack) {
  add_channels(3);
  answering_[0] = answering_[2] = true;
  uint32_t out_at = 0;
  uint32_t back_at = 0;
  on_pause_ = [&] {
    if (out_at == 0 && history_[1].back() == "-1-") {
      out_at = elapsed();
      answering_[1] = true;
    }
    if (out_at != 0 && back_at == 0 && history_[1].back() == "idle/1") back_at = elapsed();
  };
  run([&] { return (back_at != 0 && logged(" device 127.0.31.2 back")) || elapsed() > 30000; });
  // Two questions of 500 ms each without any sign: out right after the second
  // (looked at every 100 ms at most while nothing is due).
  EXPECT_GE(out_at, 1000u);
  EXPECT_LT(out_at, 1200u);
  EXPECT_TRUE(logged(" device 127.0.31.2 silent: 1 channels out"));
  EXPECT_EQ(state_of(0), "idle/1");
  EXPECT_EQ(state_of(2), "idle/1");
  // Once out it is asked at the steady rule, and its answer brings it back.
  EXPECT_GE(back_at, 10000u);
  EXPECT_LT(back_at, 11200u);
  EXPECT_TRUE(logged(" device 127.0.31.2 back"));
  // Empty until the first pass reaches it.
  const std::vector<std::string> expected = {"", "checking", "-1-", "idle/1"};
  EXPECT_EQ(history_[1], expected);
}

TEST_F(HealthPollerTest, AnInviteLeftUnansweredAsksItsHostAtOnce) {
  add_channels(2);
  for (bool& a : answering_) a = true;
  uint32_t invite_at = 0;
  on_pause_ = [&] {
    if (invite_at == 0 && elapsed() >= 3000) {
      invite_at = kStartTick + elapsed();
      answering_[1] = false;
      note_invite_sent(1);
    }
  };
  run([this] { return history_[1].back() == "-1-"; });
  const std::vector<Question> asked = questions_to(1);
  ASSERT_GE(asked.size(), 3u);
  // 1.5 s after the INVITE, not at the 10 s turn; out 2 x 500 ms later.
  const int32_t first = static_cast<int32_t>(asked[1].tick - invite_at);
  EXPECT_GE(first, 1500);
  EXPECT_LT(first, 1500 + 150);
  EXPECT_LT(static_cast<int32_t>(kStartTick + elapsed() - invite_at), 1500 + 1000 + 250);
}

// A channel that a reload gives new values is asked at once, as in the
// first pass, and can take calls again once its device answers.
TEST_F(HealthPollerTest, AChannelAReloadRestartsIsAskedAtOnce) {
  add_channels(2);
  for (bool& a : answering_) a = true;
  uint32_t restarted_at = 0;
  on_pause_ = [&] {
    if (restarted_at == 0 && elapsed() >= 3000) {
      restarted_at = kStartTick + elapsed();
      channels::restart_channel(1);
    }
  };
  run([&] { return restarted_at != 0 && channels::channel_takes_call(1); });
  const std::vector<Question> asked = questions_to(1);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_LT(static_cast<int32_t>(asked[1].tick - restarted_at), 200);
  EXPECT_EQ(history_[1].back(), "idle/1");
}

TEST_F(HealthPollerTest, WithoutTheSectionTheIniStaysAsItIs) {
  write_ini("[My]\r\nIP=127.0.0.1\r\n");
  add_channels(1);
  answering_[0] = true;
  run([] { return true; });
  std::string ini;
  ASSERT_TRUE(common::ini_file_read(ini_.c_str(), ini));
  EXPECT_EQ(ini, "[My]\r\nIP=127.0.0.1\r\n");
  EXPECT_EQ(questions_to(0).size(), 1u);
}

}  // namespace
}  // namespace tenvarix::devices::test

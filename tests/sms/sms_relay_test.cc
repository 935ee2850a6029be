// Jobs queued by INVITEs, offered through idle SMS channels, stopped by acks.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/config_store.h"
#include "common/worker_thread.h"
#include "sms/sms_ack.h"
#include "sms/sms_channel_pick.h"
#include "sms/sms_job_table.h"
#include "sms/sms_relay.h"
#include "sms/sms_relay_turn.h"
#include "sms_test_env.h"

namespace tenvarix::sms::test {
namespace {

constexpr uint32_t kStart = 100000;  // the fixture's tick at SetUp

std::string job_datagram(int seq, int ch, const std::string& to, int ucs2, const std::string& text) {
  return "[KX-SMS]\r\nseq: " + std::to_string(seq) + "\r\nch: " + std::to_string(ch) + "\r\nto: " + to +
         "\r\nucs2: " + std::to_string(ucs2) + "\r\nlen: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

class SmsRelayThreadTest : public SmsTestEnv {
 protected:
  std::string ini_text() const override {
    return "[My]\r\nIP=127.0.0.1\r\n[SmsNotify]\r\nSmsBegin=Please call\r\nSmsEnd=today.\r\n";
  }
};

bool ini_lists(const char* key) {
  std::ifstream in(common::config_path(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str().find(key) != std::string::npos;
}

TEST_F(SmsRelayThreadTest, FirstJobGetsSeq1AndGoesToTheSmsDevice) {
  add_channel(0, 0, "13800138000");
  add_channel(1, 1, "", 3);
  common::WorkerThread relay;
  ASSERT_TRUE(common::worker_start(relay, &sms_relay_run));
  // The relay clears the table before it reads its settings: queue after.
  for (int i = 0; i < 1000 && !ini_lists("Charset="); ++i) usleep(1000);
  ASSERT_TRUE(ini_lists("Charset="));
  for (int i = 0; i < 1000 && !ini_lists("SmsEnd="); ++i) usleep(1000);

  EXPECT_TRUE(queue_sms_job(invite_to("5551234").c_str()));
  EXPECT_EQ(next_datagram(), job_datagram(1, 3, "5551234", 0, "Please call 13800138000 today."));
  common::worker_stop(relay);
  EXPECT_TRUE(log_has("Msg to SMS-Dev (127.0.1.1:" + std::to_string(device_port_) + ")"));
}

// With an empty table the relay sleeps without a time-out; the stop wakes
// it, so the stop sees the body go and closes the record's wake handle. A
// relay the stop failed to wake would sleep for good and keep it open.
TEST_F(SmsRelayThreadTest, IdleRelayEndsOnStop) {
  static common::WorkerThread relay;  // its thread is detached
  ASSERT_TRUE(common::worker_start(relay, &sms_relay_run));
  for (int i = 0; i < 1000 && !ini_lists("SmsEnd="); ++i) usleep(1000);
  ASSERT_TRUE(ini_lists("SmsEnd="));
  usleep(50000);  // most likely asleep by now; if not, it sees the stop at once
  common::worker_stop(relay);
  for (int i = 0; i < 2000 && relay.wake_fd.load() != -1; ++i) usleep(1000);
  EXPECT_EQ(relay.wake_fd.load(), -1);
  const int32_t state = relay.run_state.load();
  EXPECT_TRUE(state == common::kStopped || state == common::kExited) << state;
}

// A record without a wake handle (a body run by hand) gets no notify: its
// wait still ends, on the fallback turn, or at once once a stop is set.
TEST_F(SmsTestEnv, WaitOnARecordWithoutAWakeHandleEnds) {
  common::WorkerThread by_hand;
  by_hand.run_state = common::kRunning;
  EXPECT_FALSE(sms_wait_for_job(by_hand));
  by_hand.run_state = common::kStopRequested;
  EXPECT_FALSE(sms_wait_for_job(by_hand));
  ASSERT_GE(sms_queue_number("13800138000", kStart, nullptr), 0);
  EXPECT_TRUE(sms_wait_for_job(by_hand));
}

// The relay waits while the table is empty: a job already there, or one
// queued by another thread while it waits, ends the wait; an empty table
// still ends it when the time is up, so that a stop request is seen.
TEST_F(SmsTestEnv, RelayWaitEndsWithAJobOrAtTheTimeLimit) {
  EXPECT_FALSE(sms_wait_for_job(1));
  ASSERT_GE(sms_queue_number("13800138000", kStart, nullptr), 0);
  EXPECT_TRUE(sms_wait_for_job(1));
  sms_clear_jobs();
  bool woken = false;
  std::thread waiter([&] { woken = sms_wait_for_job(10000); });
  usleep(20000);  // most likely waiting by now; if not, the job is there at once
  ASSERT_GE(sms_queue_number("13800138001", kStart, nullptr), 0);
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST_F(SmsTestEnv, InviteWithoutToUserQueuesNothing) {
  EXPECT_FALSE(queue_sms_job("INVITE sip:1@127.0.0.1 SIP/2.0\r\nTo: <sip:127.0.0.1>\r\n\r\n"));
  EXPECT_FALSE(queue_sms_job(""));
  EXPECT_TRUE(queue_sms_job(invite_to("1").c_str()));
  EXPECT_EQ(sms_job_copy(0).seq, 1);
}

TEST_F(SmsTestEnv, NumberIsCutTo31Characters) {
  const std::string user(40, '7');
  EXPECT_TRUE(queue_sms_job(invite_to(user).c_str()));
  EXPECT_EQ(std::string(sms_job_copy(0).number), user.substr(0, 31));
}

// Queued at kStart, offered at kStart, +10 s and +20 s (its last due time).
TEST_F(SmsTestEnv, DuplicateNumberAndFiveSecondRule) {
  set_tick(kStart);
  ASSERT_TRUE(queue_sms_job(invite_to("600").c_str()));
  const struct {
    uint32_t offer_at;  // 0: no turn
    uint32_t queue_at;
    bool queued;
  } steps[] = {
      {0, kStart + 1, false},
      {kStart, kStart + 9000, false},
      {kStart + 10000, kStart + 19000, false},
      {kStart + 20000, kStart + 24000, false},
      {0, kStart + 24999, false},
      {0, kStart + 26000, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.queue_at - kStart);
    if (s.offer_at != 0) sms_relay_turn(s.offer_at, "", "");
    set_tick(s.queue_at);
    EXPECT_EQ(queue_sms_job(invite_to("600").c_str()), s.queued);
  }
  EXPECT_TRUE(queue_sms_job(invite_to("601").c_str()));
}

TEST_F(SmsTestEnv, WithoutSmsChannelTheJobEndsAfterThreeOffers) {
  add_channel(0, 0, "13800138000");
  set_tick(kStart);
  ASSERT_TRUE(queue_sms_job(invite_to("700").c_str()));
  const struct {
    uint32_t at;
    int32_t tries_left;
  } turns[] = {{kStart, 2},         {kStart + 5000, 2},  {kStart + 10000, 1},
               {kStart + 19999, 1}, {kStart + 20000, 0}, {kStart + 30000, 0}};
  for (const auto& t : turns) {
    SCOPED_TRACE(t.at - kStart);
    sms_relay_turn(t.at, "", "");
    EXPECT_EQ(sms_job_copy(0).tries_left, t.tries_left);
  }
  EXPECT_EQ(next_datagram(0), "");
}

TEST_F(SmsTestEnv, EachOfferIsSentAgainUntilAcknowledged) {
  add_channel(0, 1, "", 2);
  add_channel(1, 0, "13900139000");
  ASSERT_TRUE(queue_sms_job(invite_to("800").c_str()));
  const std::string expected = job_datagram(1, 2, "800", 0, " 13900139000 ");
  sms_relay_turn(kStart, "", "");
  EXPECT_EQ(next_datagram(), expected);
  sms_relay_turn(kStart + 10000, "", "");
  EXPECT_EQ(next_datagram(), expected);
  check_sms_ack("KX-SMS: ack:800", device_addr());
  sms_relay_turn(kStart + 20000, "", "");
  EXPECT_EQ(next_datagram(0), "");
}

TEST_F(SmsTestEnv, MessageTextLengthAndCharsetFlag) {
  add_channel(0, 1, "", 1);
  add_channel(1, 0, "1380013800012");
  const struct {
    const char* begin;
    const char* end;
    const char* text;
    int ucs2;
  } cases[] = {
      {"", "", " 1380013800012 ", 0},
      {"Hi", "bye", "Hi 1380013800012 bye", 0},
      {"\xA3", "", "\xA3 1380013800012 ", 1},
      {"\x80", "", "\x80 1380013800012 ", 0},
  };
  uint32_t now = kStart;
  int seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    set_tick(now);
    const std::string number = "90" + std::to_string(seq);
    ASSERT_TRUE(queue_sms_job(invite_to(number).c_str()));
    sms_relay_turn(now, c.begin, c.end);
    EXPECT_EQ(next_datagram(), job_datagram(++seq, 1, number, c.ucs2, c.text));
    now += 1;
  }
}

TEST_F(SmsTestEnv, AcknowledgementStopsOnlyFromAnSmsDevice) {
  add_channel(0, 0, "13800138000");
  add_channel(1, 1, "");
  common::SockAddr foreign = device_addr();
  inet_pton(AF_INET, "127.0.9.9", &foreign.sin_addr);
  common::SockAddr other_port = device_addr();
  other_port.sin_port = htons(9);
  const struct {
    const char* text;
    bool from_device;
    bool stops;
    const char* log;
  } cases[] = {
      {"12345678ack:555\r\n", true, false, "rx_kxsms_ack(): pt=555\r\n"},
      {"12345678ack:5550", true, false, "rx_kxsms_ack(): pt=5550"},
      {"1234567ack:555", true, false, nullptr},
      {"ack:555", true, false, nullptr},
      {"12345678ack:555", false, false, "rx_kxsms_ack(): pt=555"},
      {"12345678ack:555", true, true, " n=255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(queue_sms_job(invite_to("555").c_str()) || sms_job_copy(0).tries_left == 3);
    check_sms_ack(c.text, c.from_device ? other_port : foreign);
    EXPECT_EQ(sms_job_copy(0).tries_left, c.stops ? 0 : 3);
    if (c.log != nullptr) {
      EXPECT_TRUE(log_has(c.log));
    }
  }
  // An acknowledged number may be queued again at once.
  EXPECT_TRUE(queue_sms_job(invite_to("555").c_str()));
  EXPECT_FALSE(is_sms_device_host(foreign));
}

TEST_F(SmsTestEnv, TableTakes256NumbersAndRefusesThe257th) {
  for (int i = 0; i < kSmsJobs; ++i) {
    ASSERT_TRUE(queue_sms_job(invite_to("1" + std::to_string(i)).c_str())) << i;
  }
  EXPECT_FALSE(queue_sms_job(invite_to("99999").c_str()));
  EXPECT_EQ(sms_job_copy(255).seq, 256);
}

TEST_F(SmsTestEnv, ChannelPicksGoRoundRobinOverFittingChannels) {
  add_channel(0, 1, "");
  add_channel(1, 0, "111");
  add_channel(2, 0, "");
  add_channel(3, 1, "");
  add_channel(4, 0, "444");
  add_channel(5, 1, "");
  set_idle(5, false);
  const int sms_expected[] = {0, 3, 0, 3};
  const int number_expected[] = {1, 4, 1, 4};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pick_sms_channel(), sms_expected[i]);
    EXPECT_EQ(pick_number_channel(), number_expected[i]);
  }
  for (int i = 0; i < 6; ++i) set_idle(i, false);
  EXPECT_EQ(pick_sms_channel(), -1);
  EXPECT_EQ(pick_number_channel(), -1);
}

}  // namespace
}  // namespace tenvarix::sms::test

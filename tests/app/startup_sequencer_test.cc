#include "app/startup_sequencer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/services.h"
#include "common/test_support.h"

namespace tenvarix::app {
namespace {

using common::WorkerThread;
using common::testing::FakeClock;

// Records are static: their threads are detached and may outlive a test.
WorkerThread g_workers[kServiceCount];
std::atomic<int> g_next_start{0};
std::atomic<int> g_start_order[kServiceCount];
std::atomic<int> g_next_stop{0};
std::atomic<int> g_stop_order[kServiceCount];
std::atomic<int> g_live_bodies{0};

int index_of(const WorkerThread& self) { return static_cast<int>(&self - g_workers); }

// Records when it began and when it saw its stop, then returns.
void polite_body(WorkerThread& self) {
  ++g_live_bodies;
  const int i = index_of(self);
  g_start_order[i] = g_next_start++;
  while (common::worker_running(self)) std::this_thread::yield();
  g_stop_order[i] = g_next_stop++;
  --g_live_bodies;
}

void failing_body(WorkerThread& self) { g_start_order[index_of(self)] = g_next_start++; }

// Under the fake clock a stop may give up before a slow thread has looked;
// no body of one test may still run in the next.
void wait_for_bodies_to_return() {
  for (int i = 0; i < 50000 && g_live_bodies.load() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

class Sequencer : public ::testing::Test {
 protected:
  void SetUp() override {
    g_next_start = 0;
    g_next_stop = 0;
    for (int i = 0; i < kServiceCount; ++i) {
      // Every body of an earlier test has returned: stopped, or exited itself.
      g_workers[i].run_state = common::kStopped;
      g_start_order[i] = -1;
      g_stop_order[i] = -1;
      services_[i] = {&g_workers[i], polite_body};
    }
  }
  void TearDown() override {
    services_stop_all(services_);
    wait_for_bodies_to_return();
    ASSERT_EQ(g_live_bodies.load(), 0);
  }

  // Ticks until `stage`; returns the number of ticks taken.
  int tick_to(int32_t stage, bool window_ready = true) {
    int ticks = 0;
    while (sequencer_.stage < stage && ticks < 100) {
      sequencer_tick(sequencer_, services_, window_ready);
      ++ticks;
    }
    return ticks;
  }

  FakeClock clock_{0};
  ServiceStart services_[kServiceCount];
  StartupSequencer sequencer_;
};

TEST_F(Sequencer, StartsOneServicePerTickFromTheFifthTickInOrder) {
  EXPECT_EQ(tick_to(kFirstServiceStage), 4);
  EXPECT_EQ(g_next_start.load(), 0);
  for (int i = 0; i < kServiceCount; ++i) {
    SCOPED_TRACE(i);
    sequencer_tick(sequencer_, services_, true);
    EXPECT_EQ(sequencer_.stage, kFirstServiceStage + i + 1);
    // A start returns only once its thread has begun.
    EXPECT_EQ(g_workers[i].run_state.load(), common::kRunning);
    for (int j = i + 1; j < kServiceCount; ++j) EXPECT_EQ(g_workers[j].run_state.load(), common::kStopped);
  }
}

TEST_F(Sequencer, WaitsAtStageTwoForTheWindowAndStopsAtTwelve) {
  EXPECT_EQ(tick_to(kWindowReadyStage), 2);
  for (int i = 0; i < 5; ++i) sequencer_tick(sequencer_, services_, false);
  EXPECT_EQ(sequencer_.stage, kWindowReadyStage);
  EXPECT_EQ(tick_to(kFinalStage), kFinalStage - kWindowReadyStage);
  EXPECT_TRUE(sequence_complete(sequencer_));
  for (int i = 0; i < 20; ++i) sequencer_tick(sequencer_, services_, true);
  EXPECT_EQ(sequencer_.stage, kFinalStage);
  // Each service started exactly once: nothing restarts after the sequence.
  while (g_next_start.load() < kServiceCount) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) sequencer_tick(sequencer_, services_, true);
  EXPECT_EQ(g_next_start.load(), kServiceCount);
}

TEST_F(Sequencer, BusyTickDoesNothing) {
  sequencer_.busy = 1;
  for (int i = 0; i < 20; ++i) sequencer_tick(sequencer_, services_, true);
  EXPECT_EQ(sequencer_.stage, 0);
  sequencer_.busy = 0;
  sequencer_tick(sequencer_, services_, true);
  EXPECT_EQ(sequencer_.stage, 1);
  EXPECT_EQ(sequencer_.busy, 0);
}

TEST_F(Sequencer, AServiceNotBuiltInPassesItsStageWithNothingStarted) {
  services_[1].body = nullptr;
  tick_to(kFinalStage);
  EXPECT_EQ(g_workers[1].run_state.load(), common::kStopped);
  EXPECT_EQ(g_workers[2].run_state.load(), common::kRunning);
}

TEST_F(Sequencer, StopsInTheReverseOrderAndAFailedServiceStopsAtOnce) {
  services_[3].body = failing_body;
  tick_to(kFinalStage);
  while (g_workers[3].run_state.load() != common::kExited) std::this_thread::yield();
  for (int i = 0; i < kServiceCount; ++i) {
    if (i == 3) continue;
    while (g_start_order[i].load() < 0) std::this_thread::yield();
  }
  // Real sleeps here: each stop must wait until its body has seen it, so
  // that the order of the stops is the order the bodies saw them in.
  common::set_clock_hooks(nullptr);
  services_stop_all(services_);
  const int expected[kServiceCount] = {4, 3, 2, -1, 1, 0};  // sms first, sip last
  for (int i = 0; i < kServiceCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_stop_order[i].load(), expected[i]);
    // The failed service's stop does nothing: its record still says exited.
    EXPECT_EQ(g_workers[i].run_state.load(), i == 3 ? common::kExited : common::kStopped);
  }
}

TEST(Services, TheSixRecordsInTheirStartOrder) {
  const ServiceStart(&starts)[kServiceCount] = service_starts();
  const WorkerThread* expected[kServiceCount] = {&sip_thread, &poller_thread, &stun_thread,
                                                 &cdr_thread, &sntp_thread,   &sms_thread};
  for (int i = 0; i < kServiceCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(starts[i].worker, expected[i]);
  }
}

}  // namespace
}  // namespace tenvarix::app

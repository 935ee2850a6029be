#include "common/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::FakeClock;

// Bounded real-time wait for a detached thread to reach a state.
bool wait_for_state(const WorkerThread& worker, int32_t state) {
  for (int i = 0; i < 20000; ++i) {
    if (worker.run_state.load() == state) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// Records are static: their threads are detached and may end after the test.
WorkerThread g_polite;
WorkerThread g_stubborn;
WorkerThread g_failing;
std::atomic<bool> g_release{false};
std::atomic<int> g_body_runs{0};

int polite_body(WorkerThread& self) {
  ++g_body_runs;
  while (worker_running(self)) std::this_thread::yield();
  return 0;
}

int stubborn_body(WorkerThread&) {
  while (!g_release.load()) std::this_thread::yield();
  return 0;
}

int failing_body(WorkerThread&) { return 1; }

// The fake sleep plus a real millisecond, so that the body's thread gets to
// run between the stop's sleeps however loaded the machine is (51 bare
// yields can pass before it is scheduled, and the stop then gives up).
void sleep_and_let_others_run(uint32_t ms) {
  FakeClock::sleep(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
constexpr ClockHooks kPatientHooks{FakeClock::tick, FakeClock::utc, sleep_and_let_others_run};

TEST(WorkerThread, StopOfAPoliteBodyEndsStopped) {
  FakeClock clock(0);
  set_clock_hooks(&kPatientHooks);
  ASSERT_TRUE(worker_start(g_polite, polite_body));
  EXPECT_EQ(g_polite.started.load(), 0);
  EXPECT_EQ(g_polite.run_state.load(), kRunning);
  worker_stop(g_polite);
  EXPECT_EQ(g_polite.run_state.load(), kStopped);
  EXPECT_GE(FakeClock::sleeps_10ms.load(), 1);
  EXPECT_LE(FakeClock::sleeps_10ms.load(), 51);
  EXPECT_EQ(g_body_runs.load(), 1);
}

TEST(WorkerThread, StopGivesUpAfter51SleepsAndTheBodyExitsLater) {
  FakeClock clock(0);
  g_release = false;
  ASSERT_TRUE(worker_start(g_stubborn, stubborn_body));
  worker_stop(g_stubborn);
  EXPECT_EQ(FakeClock::sleeps_10ms.load(), 51);
  EXPECT_EQ(g_stubborn.run_state.load(), kStopped);
  g_release = true;
  EXPECT_TRUE(wait_for_state(g_stubborn, kExited));
}

TEST(WorkerThread, FailedSetUpExitsAndStopDoesNothing) {
  FakeClock clock(0);
  ASSERT_TRUE(worker_start(g_failing, failing_body));
  ASSERT_TRUE(wait_for_state(g_failing, kExited));
  const int sleeps = FakeClock::sleeps_total.load();
  worker_stop(g_failing);
  EXPECT_EQ(g_failing.run_state.load(), kExited);
  EXPECT_EQ(FakeClock::sleeps_total.load(), sleeps);
}

TEST(WorkerThread, StopOfANeverStartedRecordDoesNothing) {
  FakeClock clock(0);
  WorkerThread idle;
  worker_stop(idle);
  EXPECT_EQ(idle.run_state.load(), kStopped);
  EXPECT_EQ(FakeClock::sleeps_total.load(), 0);
}

}  // namespace
}  // namespace tenvarix::common

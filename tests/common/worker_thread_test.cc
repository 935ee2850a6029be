#include "common/worker_thread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "common/udp_socket.h"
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

void polite_body(WorkerThread& self) {
  ++g_body_runs;
  while (worker_running(self)) std::this_thread::yield();
}

void stubborn_body(WorkerThread&) {
  while (!g_release.load()) std::this_thread::yield();
}

void failing_body(WorkerThread&) {}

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

// The thread carries its service's name, so that per-thread CPU figures
// can be told apart from outside.
WorkerThread g_named{.name = "poller"};
std::atomic<bool> g_name_read{false};
char g_thread_name[16];

void naming_body(WorkerThread&) {
  (void)pthread_getname_np(pthread_self(), g_thread_name, sizeof g_thread_name);
  g_name_read = true;
}

TEST(WorkerThread, ThreadCarriesTheServiceName) {
  ASSERT_TRUE(worker_start(g_named, naming_body));
  ASSERT_TRUE(wait_for_state(g_named, kExited));
  ASSERT_TRUE(g_name_read.load());
  EXPECT_STREQ(g_thread_name, "poller");
}

TEST(WorkerThread, StopOfANeverStartedRecordDoesNothing) {
  FakeClock clock(0);
  WorkerThread idle;
  worker_stop(idle);
  EXPECT_EQ(idle.run_state.load(), kStopped);
  EXPECT_EQ(FakeClock::sleeps_total.load(), 0);
}

// How a service body sleeps in a receive: a datagram already waiting is taken
// at once, else the body sleeps until the socket is readable or its stop is
// signalled (with no turn while a wake handle exists) and returns -1, so that
// its loop looks at the run state before it receives what woke it.
int worker_receive(const WorkerThread& self, UdpSocket& socket, void* buf, size_t size) {
  const int n = socket.receive(buf, size, nullptr, MSG_DONTWAIT);
  if (n != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
  const UdpSocket* const one[1] = {&socket};
  const int wake = self.wake_fd.load(std::memory_order_acquire);
  (void)wait_readable(one, 1, wake >= 0 ? -1 : kWorkerTurnMs, wake);
  return -1;
}

// A service loop asleep in worker_receive on a port nobody sends to, until
// a datagram or its stop arrives.
UdpSocket g_quiet;
std::atomic<int> g_waits{0};  // worker_receive calls that came back without a datagram
std::atomic<int> g_datagrams{0};
std::atomic<bool> g_returned{false};
WorkerThread g_sleeper;

void receiving_body(WorkerThread& self) {
  char buf[64];
  while (worker_running(self)) {
    if (worker_receive(self, g_quiet, buf, sizeof buf) > 0) {
      ++g_datagrams;
    } else {
      ++g_waits;
    }
  }
  g_returned = true;
}

// Bounded real-time wait for a condition another thread brings about.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 20000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return done();
}

bool datagrams_are(int wanted) {
  return eventually([wanted] { return g_datagrams.load() == wanted; });
}

bool body_returned() {
  return eventually([] { return g_returned.load(); });
}

// After a stop: the body has returned, the record shows it as the protocol
// says (0 when the stop saw it go, 3 when the stop gave up first) and its
// wake handle has been closed by whichever side saw it go last.
void expect_ended_and_released(const WorkerThread& worker) {
  EXPECT_TRUE(body_returned());
  const int32_t state = worker.run_state.load();
  EXPECT_TRUE(state == kStopped || state == kExited) << state;
  EXPECT_TRUE(eventually([&worker] { return worker.wake_fd.load() == -1; }));
}

class WorkerWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_quiet.open());
    ASSERT_TRUE(g_quiet.bind("127.0.0.1", 0));
    socklen_t length = sizeof address_;
    ASSERT_EQ(getsockname(g_quiet.fd(), reinterpret_cast<sockaddr*>(&address_), &length), 0);
    ASSERT_TRUE(sender_.open());
    g_waits = 0;
    g_datagrams = 0;
    g_returned = false;
  }
  void TearDown() override { g_quiet.close(); }

  void send_one() { ASSERT_EQ(sender_.send_to("ping", 4, address_), 4); }

  SockAddr address_{};
  UdpSocket sender_;
};

// Started by worker_start: asleep without a time-out, woken only by the
// datagram and by the stop; a stop that failed to wake it would leave it
// asleep for good.
TEST_F(WorkerWaitTest, StartedBodySleepsUntilADatagramOrTheStop) {
  FakeClock clock(0);
  set_clock_hooks(&kPatientHooks);
  ASSERT_TRUE(worker_start(g_sleeper, receiving_body));
  ASSERT_TRUE(worker_has_wake(g_sleeper));
  // Longer than the fallback turn: a body that turned would have come back.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kWorkerTurnMs));
  EXPECT_EQ(g_waits.load(), 0);
  send_one();
  EXPECT_TRUE(datagrams_are(1));
  EXPECT_EQ(g_waits.load(), 1);  // the datagram's wake-up, then its receive

  worker_stop(g_sleeper);
  expect_ended_and_released(g_sleeper);
  EXPECT_EQ(g_waits.load(), 2);
  EXPECT_EQ(g_datagrams.load(), 1);
}

// A second start of the same record gets a working handle again.
TEST_F(WorkerWaitTest, RestartedRecordIsWokenAgain) {
  FakeClock clock(0);
  set_clock_hooks(&kPatientHooks);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    g_returned = false;
    ASSERT_TRUE(worker_start(g_sleeper, receiving_body));
    worker_stop(g_sleeper);
    expect_ended_and_released(g_sleeper);
  }
}

// A body run by hand on a record without a wake handle turns on the
// fallback time-out: it still receives, and it ends once run_state is 2.
TEST_F(WorkerWaitTest, BodyWithoutAWakeHandleStillEnds) {
  static WorkerThread by_hand;
  by_hand.run_state = kRunning;
  ASSERT_FALSE(worker_has_wake(by_hand));
  std::thread runner([] { receiving_body(by_hand); });
  send_one();
  EXPECT_TRUE(datagrams_are(1));
  by_hand.run_state = kStopRequested;
  const bool ended = body_returned();
  if (ended) {
    runner.join();
  } else {
    runner.detach();
  }
  EXPECT_TRUE(ended);
}

// A body that ends by itself (no stop) leaves no handle open behind it.
TEST(WorkerThread, BodyEndingByItselfReleasesItsWakeHandle) {
  FakeClock clock(0);
  static WorkerThread once;
  ASSERT_TRUE(worker_start(once, failing_body));
  ASSERT_TRUE(wait_for_state(once, kExited));
  // The thread publishes state 3 first and closes its handle just after.
  EXPECT_TRUE(eventually([] { return once.wake_fd.load() == -1; }));
}

}  // namespace
}  // namespace tenvarix::common

#include "common/service_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/metrics.h"
#include "common/udp_socket.h"
#include "common/worker_thread.h"
#include "test_support.h"

namespace tenvarix::common {
namespace {

constexpr size_t kMaxLength = 16;

// What the loop handed over: the bytes, and whether a NUL followed them.
struct Handled {
  std::string bytes;
  bool terminated;
};

// Records are static: the body's thread is detached and may end after the test.
WorkerThread g_service;
UdpSocket g_socket;
std::mutex g_lock;
std::vector<Handled> g_handled;
std::atomic<bool> g_returned{false};

void recording_body(WorkerThread& self) {
  char buffer[kMaxLength + 1];
  std::memset(buffer, '#', sizeof buffer);  // a missing NUL shows as a '#'
  serve_datagrams(self, g_socket, buffer, kMaxLength, Counter::kSntpDatagrams,
                  [&buffer](size_t length, const SockAddr&) {
                    std::lock_guard<std::mutex> guard(g_lock);
                    g_handled.push_back({std::string(buffer, length), buffer[length] == '\0'});
                  });
  g_returned = true;
}

template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  return done();
}

size_t handled_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_handled.size();
}

// Datagrams of every length around the limit, in an order where a longer one
// precedes a shorter one, so that a NUL the loop failed to write would show.
TEST(ServeDatagrams, HandsOverEachDatagramUpToTheLimitNulTerminated) {
  ASSERT_TRUE(service_socket_open(g_socket, "TEST", "127.0.0.1", 0));
  const SockAddr address = testing::local_address(g_socket);
  UdpSocket sender;
  ASSERT_TRUE(sender.open());
  metrics_reset_for_test();
  g_handled.clear();
  g_returned = false;
  ASSERT_TRUE(worker_start(g_service, recording_body));

  static const struct {
    size_t length;
    bool handled;
  } kCases[] = {
      {kMaxLength, true},     {1, true},   {0, false}, {kMaxLength + 1, false},
      {kMaxLength - 1, true}, {40, false}, {2, true},
  };
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const std::string bytes(kCases[i].length, static_cast<char>('a' + i));
    ASSERT_EQ(sender.send_to(bytes.data(), bytes.size(), address), static_cast<int>(bytes.size()));
    if (kCases[i].handled) expected.push_back(bytes);
  }
  ASSERT_TRUE(eventually([&] { return handled_count() == expected.size(); }));
  worker_stop(g_service);
  EXPECT_TRUE(eventually([] { return g_returned.load(); }));
  EXPECT_EQ(g_service.run_state.load(), kStopped);  // the stop saw it return

  ASSERT_EQ(g_handled.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_handled[i].bytes, expected[i]);
    EXPECT_TRUE(g_handled[i].terminated);
  }
  EXPECT_EQ(metrics_value(Counter::kSntpDatagrams), expected.size());
  g_socket.close();
}

// The batched loop: a burst waiting before the loop starts, longer than one
// turn takes. Every datagram of 1..kMaxLength bytes is handed over in order,
// NUL-terminated, each followed by turn(); no turn hands over more than
// kDatagramBatchMax; the turn's end comes after its datagrams, and after the
// last one. A wake with nothing received gives the loop one more turn()
// and its end, as does the end of its own time-out.
WorkerThread g_batch_service;
std::vector<std::string> g_events;  // "d:<bytes>" per datagram, "t" per turn(), "end" per turn's end
std::atomic<bool> g_batch_returned{false};
LoopWake g_wake;
std::atomic<int> g_work{0};  // handed to the loop, taken by its turn

void batch_body(WorkerThread& self) {
  static DatagramBatchArea<kMaxLength> area;
  std::memset(area.buffers, '#', sizeof area.buffers);
  serve_datagram_batches(
      self, g_socket, area, Counter::kCdrDatagrams, g_wake, -1,
      [](const char* text, size_t length, const SockAddr&) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.push_back("d:" + std::string(text, length) + (text[length] == '\0' ? "" : "!unterminated"));
      },
      [] {
        std::lock_guard<std::mutex> guard(g_lock);
        // Work handed over is taken by the turn, as a service's own turn would take it.
        if (g_work.exchange(0) != 0) g_events.push_back("poked");
        g_events.push_back("t");
      },
      [] {
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.push_back("end");
      });
  g_batch_returned = true;
}

TEST(ServeDatagramBatches, HandsOverABurstInOrderTurnByTurn) {
  ASSERT_TRUE(service_socket_open(g_socket, "TEST", "127.0.0.1", 0));
  const SockAddr address = testing::local_address(g_socket);
  UdpSocket sender;
  ASSERT_TRUE(sender.open());
  metrics_reset_for_test();
  g_events.clear();
  g_batch_returned = false;
  static const size_t kLengths[] = {kMaxLength, 1, 0, kMaxLength + 1, kMaxLength - 1, 40, 2};
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    const size_t length = kLengths[i % std::size(kLengths)];
    const std::string bytes(length, static_cast<char>('a' + i % 26));
    ASSERT_EQ(sender.send_to(bytes.data(), bytes.size(), address), static_cast<int>(bytes.size()));
    if (length >= 1 && length <= kMaxLength) expected.push_back("d:" + bytes);
  }
  ASSERT_TRUE(worker_start(g_batch_service, batch_body));
  auto handled = [] {
    std::lock_guard<std::mutex> guard(g_lock);
    size_t n = 0;
    for (const std::string& e : g_events) n += e.rfind("d:", 0) == 0;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return handled() == expected.size(); }));
  ASSERT_TRUE(eventually([] {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_events.back() == "end";
  }));
  g_work = 1;
  loop_wake_send(g_wake);
  ASSERT_TRUE(eventually([] {
    std::lock_guard<std::mutex> guard(g_lock);
    const size_t n = g_events.size();
    return n >= 3 && g_events[n - 3] == "poked" && g_events[n - 2] == "t" && g_events[n - 1] == "end";
  }));
  worker_stop(g_batch_service);
  EXPECT_TRUE(eventually([] { return g_batch_returned.load(); }));

  std::vector<std::string> datagrams;
  size_t in_turn = 0;
  size_t turns = 0;
  for (size_t i = 0; i < g_events.size(); ++i) {
    const std::string& e = g_events[i];
    if (e == "end") {
      ++turns;
      in_turn = 0;
      continue;
    }
    if (e == "t" || e == "poked") continue;
    datagrams.push_back(e);
    EXPECT_LE(++in_turn, static_cast<size_t>(kDatagramBatchMax));
    ASSERT_LT(i + 1, g_events.size());
    EXPECT_EQ(g_events[i + 1], "t") << i;  // turn() after every datagram
  }
  EXPECT_EQ(datagrams, expected);
  EXPECT_GE(turns, 100u / kDatagramBatchMax);
  EXPECT_EQ(metrics_value(Counter::kCdrDatagrams), expected.size());
  g_socket.close();
}

// The batched loop asleep: with no limit of its own it does not turn while
// nothing comes, a wake gives it one turn and the stop ends it (its receive
// has no time-out, so only the wake can); with max_wait_ms it turns that
// often. A socket bound to any address is woken on loopback.
struct SleepCase {
  const char* name;
  const char* bind_ip;
  int max_wait_ms;
};

WorkerThread g_sleeping_service;
UdpSocket g_sleeping_socket;
LoopWake g_sleeping_wake;
SleepCase g_sleep_case;
std::atomic<int> g_turns{0};
std::atomic<int> g_ends{0};
std::atomic<bool> g_sleeping_returned{false};

void sleeping_body(WorkerThread& self) {
  static DatagramBatchArea<kMaxLength> area;
  serve_datagram_batches(
      self, g_sleeping_socket, area, Counter::kCdrDatagrams, g_sleeping_wake, g_sleep_case.max_wait_ms,
      [](const char*, size_t, const SockAddr&) {}, [] { ++g_turns; }, [] { ++g_ends; });
  g_sleeping_returned = true;
}

class BatchLoopSleep : public ::testing::TestWithParam<SleepCase> {};

TEST_P(BatchLoopSleep, TurnsOnlyWhenWokenOrAtItsOwnLimitAndEndsAtTheStop) {
  g_sleep_case = GetParam();
  ASSERT_TRUE(service_socket_open(g_sleeping_socket, "TEST", g_sleep_case.bind_ip, 0));
  g_turns = 0;
  g_ends = 0;
  g_sleeping_returned = false;
  ASSERT_TRUE(worker_start(g_sleeping_service, sleeping_body));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  if (g_sleep_case.max_wait_ms < 0) {
    EXPECT_EQ(g_turns.load(), 0);
    loop_wake_send(g_sleeping_wake);
    EXPECT_TRUE(eventually([] { return g_ends.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_turns.load(), 1);
    EXPECT_EQ(g_ends.load(), 1);
  } else {
    EXPECT_GE(g_ends.load(), 3);
  }
  worker_stop(g_sleeping_service);
  EXPECT_TRUE(eventually([] { return g_sleeping_returned.load(); }));
  // The socket is left as it was found: its receive time-out bounds a
  // blocking receive again, and the wake sends nothing more.
  timeval timeout{};
  socklen_t length = sizeof timeout;
  ASSERT_EQ(getsockopt(g_sleeping_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
  EXPECT_EQ(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, static_cast<long>(kServiceReceiveTimeoutMs));
  EXPECT_FALSE(g_sleeping_wake.armed.load());
  g_sleeping_socket.close();
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchLoopSleep,
                         ::testing::Values(SleepCase{"NoLimit", "127.0.0.1", -1},
                                           SleepCase{"NoLimitBoundToAny", "", -1},
                                           SleepCase{"OwnLimit", "127.0.0.1", 20}),
                         [](const ::testing::TestParamInfo<SleepCase>& info) { return std::string(info.param.name); });

// A turn that names the longest next sleep: the loop asleep with no limit of
// its own turns again by itself while its turns ask for it, and sleeps
// until the next datagram or wake once they stop asking.
std::atomic<int> g_asking_turns{0};

void asking_body(WorkerThread& self) {
  static DatagramBatchArea<kMaxLength> area;
  serve_datagram_batches(
      self, g_sleeping_socket, area, Counter::kCdrDatagrams, g_sleeping_wake, -1,
      [](const char*, size_t, const SockAddr&) {}, [] { return ++g_asking_turns < 4 ? 20 : -1; }, [] {});
  g_sleeping_returned = true;
}

TEST(BatchLoopTurnWait, TurnsThatAskForATurnGetOneWithoutADatagram) {
  ASSERT_TRUE(service_socket_open(g_sleeping_socket, "TEST", "127.0.0.1", 0));
  g_asking_turns = 0;
  g_sleeping_returned = false;
  ASSERT_TRUE(worker_start(g_sleeping_service, asking_body));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_asking_turns.load(), 0) << "nothing asked for a turn yet";
  loop_wake_send(g_sleeping_wake);
  EXPECT_TRUE(eventually([] { return g_asking_turns.load() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(g_asking_turns.load(), 4) << "the last turn asked for none";
  timeval timeout{};
  socklen_t length = sizeof timeout;
  ASSERT_EQ(getsockopt(g_sleeping_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
  EXPECT_EQ(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, 0L) << "asleep without a time-out again";
  worker_stop(g_sleeping_service);
  EXPECT_TRUE(eventually([] { return g_sleeping_returned.load(); }));
  g_sleeping_socket.close();
}

// The loop over two sockets, as STUN runs it: asleep in poll until either
// socket has a datagram or the stop comes. Each datagram is handed over with
// the index of the socket it came in on; with the hooks, a datagram longer
// than its slot is handed over cut and counted, an empty one is named and
// not counted.
WorkerThread g_pair_service;
UdpSocket g_pair[2];
std::vector<std::string> g_pair_events;  // "<socket>:<bytes>", "<socket>:cut:<bytes>", "<socket>:empty"
std::atomic<bool> g_pair_returned{false};

struct RecordingPair {
  void datagram(const ServiceDatagram& d) { note(d, ""); }
  void cut_datagram(const ServiceDatagram& d) { note(d, "cut:"); }
  void empty_datagram(const ServiceDatagram& d) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_pair_events.push_back(std::to_string(d.socket) + ":empty");
  }
  void receive_error(int) {}
  static void note(const ServiceDatagram& d, const char* kind) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_pair_events.push_back(std::to_string(d.socket) + ":" + kind + std::string(d.text, d.length) +
                            (d.text[d.length] == '\0' ? "" : "!unterminated"));
  }
};

void pair_body(WorkerThread& self) {
  static DatagramBatchArea<kMaxLength> area;
  ServiceLoop loop{.sockets = {&g_pair[0], &g_pair[1]}, .socket_count = 2, .counter = Counter::kStunDatagrams};
  service_loop_area(loop, area);
  RecordingPair service;
  serve_service_datagrams(self, loop, service);
  g_pair_returned = true;
}

TEST(ServeServiceDatagrams, TwoSocketsEachDatagramWithItsSocketCutAndEmptyNamed) {
  ASSERT_TRUE(service_socket_open(g_pair[0], "TEST", "127.0.0.1", 0));
  ASSERT_TRUE(service_socket_open(g_pair[1], "TEST", "127.0.0.1", 0));
  UdpSocket sender;
  ASSERT_TRUE(sender.open());
  metrics_reset_for_test();
  g_pair_events.clear();
  g_pair_returned = false;
  ASSERT_TRUE(worker_start(g_pair_service, pair_body));

  const std::string full(kMaxLength, 'f');
  static const struct {
    int socket;
    std::string bytes;
    std::string event;
  } kCases[] = {
      {0, "a", "0:a"},
      {1, "b", "1:b"},
      {1, full, "1:" + full},
      {0, full + "xyz", "0:cut:" + full},
      {1, "", "1:empty"},
      {0, "", "0:empty"},
      {1, std::string(40, 'c'), "1:cut:" + std::string(kMaxLength, 'c')},
  };
  // One at a time: the order across two sockets is the order of arrival
  // only when each has been taken before the next is sent.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = kCases[i];
    const SockAddr to = testing::local_address(g_pair[c.socket]);
    ASSERT_EQ(sender.send_to(c.bytes.data(), c.bytes.size(), to), static_cast<int>(c.bytes.size()));
    ASSERT_TRUE(eventually([i] {
      std::lock_guard<std::mutex> guard(g_lock);
      return g_pair_events.size() == i + 1;
    }));
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(g_pair_events[i], c.event);
  }
  worker_stop(g_pair_service);
  EXPECT_TRUE(eventually([] { return g_pair_returned.load(); }));
  EXPECT_EQ(g_pair_service.run_state.load(), kStopped);  // the stop ended the sleep in poll
  EXPECT_EQ(metrics_value(Counter::kStunDatagrams), 5u);
  g_pair[0].close();
  g_pair[1].close();
}

}  // namespace
}  // namespace tenvarix::common

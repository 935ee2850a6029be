#include "common/service_loop.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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
  for (int i = 0; i < 20000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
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
// last one. A poke with nothing received wakes the loop for one more turn()
// and its end.
WorkerThread g_batch_service;
std::vector<std::string> g_events;  // "d:<bytes>" per datagram, "t" per turn(), "end" per turn's end
std::atomic<bool> g_batch_returned{false};
int g_poke_fd = -1;

void batch_body(WorkerThread& self) {
  static DatagramBatchArea<kMaxLength> area;
  std::memset(area.buffers, '#', sizeof area.buffers);
  serve_datagram_batches(
      self, g_socket, area, Counter::kCdrDatagrams, g_poke_fd, -1,
      [](const char* text, size_t length, const SockAddr&) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.push_back("d:" + std::string(text, length) + (text[length] == '\0' ? "" : "!unterminated"));
      },
      [] {
        std::lock_guard<std::mutex> guard(g_lock);
        // A poke is taken by the turn, as a service's own turn would take its work.
        uint64_t pokes = 0;
        if (read(g_poke_fd, &pokes, sizeof pokes) == static_cast<ssize_t>(sizeof pokes)) g_events.push_back("poked");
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
  g_poke_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(g_poke_fd, 0);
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
  const uint64_t one = 1;
  ASSERT_EQ(write(g_poke_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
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
  close(g_poke_fd);
}

}  // namespace
}  // namespace tenvarix::common

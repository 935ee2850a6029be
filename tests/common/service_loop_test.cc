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
  SockAddr address{};
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(g_socket.fd(), reinterpret_cast<sockaddr*>(&address), &size), 0);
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

}  // namespace
}  // namespace tenvarix::common

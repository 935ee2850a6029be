// A test-only preload library: moves the wall clock and the monotonic clock
// of the process it is loaded into by the number of seconds written in the
// file that TENVARIX_TEST_CLOCK_SHIFT_FILE names, so that an end-to-end test
// can let a day or half an hour pass for a running program without waiting.
// It is built only with the tests and never installed; the program itself
// has no such switch.
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

constexpr int64_t kRereadNs = 20000000;  // the file is looked at every 20 ms at most

std::atomic<int64_t> g_shift_s{0};
std::atomic<int64_t> g_read_at_ns{INT64_MIN};

int real_clock_gettime(clockid_t id, timespec* ts) { return static_cast<int>(syscall(SYS_clock_gettime, id, ts)); }

int64_t shift_seconds() {
  timespec now{};
  real_clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t now_ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  const int64_t read_at = g_read_at_ns.load(std::memory_order_relaxed);
  if (read_at != INT64_MIN && now_ns - read_at < kRereadNs) return g_shift_s.load(std::memory_order_relaxed);
  g_read_at_ns.store(now_ns, std::memory_order_relaxed);
  const char* path = getenv("TENVARIX_TEST_CLOCK_SHIFT_FILE");
  if (path == nullptr) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return g_shift_s.load(std::memory_order_relaxed);
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n > 0) g_shift_s.store(strtoll(text, nullptr, 10), std::memory_order_relaxed);
  return g_shift_s.load(std::memory_order_relaxed);
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
  const int result = real_clock_gettime(id, ts);
  if (result == 0 && (id == CLOCK_REALTIME || id == CLOCK_MONOTONIC || id == CLOCK_REALTIME_COARSE ||
                      id == CLOCK_MONOTONIC_COARSE || id == CLOCK_BOOTTIME)) {
    ts->tv_sec += static_cast<time_t>(shift_seconds());
  }
  return result;
}

extern "C" time_t time(time_t* out) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out != nullptr) *out = ts.tv_sec;
  return ts.tv_sec;
}

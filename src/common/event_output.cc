#include "common/event_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tenvarix::common {
namespace {

// A SIP turn of 32 datagrams rarely logs more than two lines of at most
// about 290 bytes each per datagram; a fuller buffer is written early.
constexpr size_t kHeldBytes = 16 * 1024;

// Two buffers, so that one can be written while lines go on into the other.
// g_append_lock guards `active` and the active buffer; the other buffer
// belongs to whoever holds g_write_lock, which is taken first and keeps the
// writes in the order of the appends. No lock is held by a thread that only
// appends while a write runs.
struct HeldLines {
  char bytes[2][kHeldBytes];
  size_t used[2] = {0, 0};
  int active = 0;
};
HeldLines g_held;
std::mutex g_append_lock;
std::mutex g_write_lock;
thread_local bool t_holds = false;
std::once_flag g_exit_flush_registered;

void write_all(const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard output is gone: the lines are lost, as before
    data += n;
    length -= static_cast<size_t>(n);
  }
}

bool append_held(const char* line, size_t length) {
  std::lock_guard<std::mutex> guard(g_append_lock);
  const int a = g_held.active;
  if (g_held.used[a] + length > kHeldBytes) return false;
  std::memcpy(g_held.bytes[a] + g_held.used[a], line, length);
  g_held.used[a] += length;
  return true;
}

// Writes what is held, then `line` (may be nullptr), under g_write_lock.
void write_held_then(const char* line, size_t length) {
  std::lock_guard<std::mutex> writer(g_write_lock);
  int taken;
  {
    std::lock_guard<std::mutex> guard(g_append_lock);
    taken = g_held.active;
    g_held.active = 1 - taken;
  }
  write_all(g_held.bytes[taken], g_held.used[taken]);
  g_held.used[taken] = 0;
  if (line != nullptr) write_all(line, length);
}

}  // namespace

void event_output_line(const char* line, size_t length) {
  if (t_holds && append_held(line, length)) return;
  write_held_then(line, length);
}

void event_output_hold() {
  std::call_once(g_exit_flush_registered, [] { std::atexit(event_output_flush); });
  t_holds = true;
}

void event_output_flush() { write_held_then(nullptr, 0); }

void event_output_release() {
  t_holds = false;
  event_output_flush();
}

}  // namespace tenvarix::common

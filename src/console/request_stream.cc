/*
 * Lets the HTTP library read a request already held in memory while answers go straight to the
 * socket. Reads never touch the descriptor; writes send without blocking and wait in poll for
 * room, within one time limit.
 */
#include "console/request_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tenvarix::console {
namespace {

using Clock = std::chrono::steady_clock;

// Less than a millisecond left counts as 0, which makes poll look once without waiting.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_writable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & POLLOUT) != 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace

// Returns 0 once the request is used up, the usual sign of the end.
ssize_t RequestStream::read(char* ptr, size_t size) {
  const size_t n = std::min(size, request_.size() - consumed_);
  if (n > 0) std::memcpy(ptr, request_.data() + consumed_, n);
  consumed_ += n;
  return static_cast<ssize_t>(n);
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = ends_.remote_ip;
  port = ends_.remote_port;
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = ends_.local_ip;
  port = ends_.local_port;
}

bool SocketRequestStream::is_writable() const { return wait_writable(fd_, write_timeout_ms_); }

// One deadline covers the whole text, so a slow reader does not renew it with each piece. The
// result is size or -1; after -1 a part may already have been sent.
ssize_t SocketRequestStream::write(const char* ptr, size_t size) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(write_timeout_ms_);
  size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!wait_writable(fd_, ms_left(deadline))) return -1;
  }
  return static_cast<ssize_t>(size);
}

}  // namespace tenvarix::console

/*
 * Multiplexes the console's connections over one polling thread and hands complete requests to a
 * fixed set of request threads. A connection goes round in a circle: admit, read_from, frame,
 * hand_over, then serve on a request thread, and back through returned_ and take_returned. The two
 * sides meet only in ready_ and returned_ under lock_, with work_ waking the request threads and
 * the eventfd waking the gate. While at_worker is set, the gate leaves the connection's descriptor
 * and buffer alone. A dropped connection stays in the list with fd -1 until the sweep at the end
 * of the round.
 */
#include "console/connection_gate.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "console/request_framing.h"

namespace tenvarix::console {
namespace {

// Deadlines are looked at this often; a limit holds to within this.
constexpr int kPollStepMs = 100;
constexpr size_t kReadChunk = 4096;
// A whole request and the start of the next; a client sending more than that
// ahead of its answers is read on when the answers have caught up.
constexpr size_t kReceiveRoom = kMaxRequestHead + kMaxRequestBody + kReadChunk;
constexpr uint32_t kAcceptPauseMs = 50;  // out of descriptors: wait for some to come back

// Only the first line of each refusal; refuse adds the headers and the blank line that ends the
// head.
constexpr char k408[] = "HTTP/1.1 408 Request Timeout\r\n";
constexpr char k411[] = "HTTP/1.1 411 Length Required\r\n";
constexpr char k413[] = "HTTP/1.1 413 Payload Too Large\r\n";
constexpr char k431[] = "HTTP/1.1 431 Request Header Fields Too Large\r\n";

// An address of another family gives an empty text and port 0.
std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  return text;
}

bool writable_now(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & POLLOUT) != 0;
}

}  // namespace

bool ConnectionGate::start(int listener) {
  listener_ = listener;
  // Must exist before the threads start: the gate polls it and the request threads write to it.
  // Non-blocking, so that neither a read of an empty counter nor a write to a full one can hold a
  // thread.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    close(listener_);
    listener_ = -1;
    return false;
  }
  stopping_ = false;
  for (int i = 0; i < kRequestThreads; ++i) workers_.emplace_back([this] { run_requests(); });
  gate_ = std::thread([this] { run_gate(); });
  return true;
}

void ConnectionGate::stop() {
  // Makes a second call do nothing, as when the destructor follows an explicit stop.
  if (listener_ < 0) return;
  stopping_ = true;
  wake_gate();
  gate_.join();
  {
    // stopping_ is set before this lock is taken, so a request thread has either seen it in its
    // wait condition or is already waiting when notify_all comes; none sleeps through the stop.
    // Requests not yet begun are discarded.
    std::lock_guard<std::mutex> hold(lock_);
    ready_.clear();
  }
  work_.notify_all();
  // A request thread blocked in a write wakes at once with an error.
  for (const auto& connection : connections_) {
    if (connection->at_worker) shutdown(connection->fd, SHUT_RDWR);
  }
  // The descriptors are closed only after the join. Closed earlier, a number could be given out
  // again while a request thread still writes to it.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  for (const auto& connection : connections_) close(connection->fd);
  connections_.clear();
  returned_.clear();
  close(listener_);
  close(wake_fd_);
  listener_ = wake_fd_ = -1;
}

void ConnectionGate::wake_gate() {
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full: the gate has a wake-up pending anyway.
  }
}

void ConnectionGate::run_gate() {
  std::vector<pollfd> fds;
  std::vector<GateConnection*> polled;
  while (!stopping_.load()) {
    fds.assign({{wake_fd_, POLLIN, 0}});
    polled.clear();
    const bool listening = !listener_paused_ || common::tick_diff(common::tick_ms(), listener_paused_until_) >= 0;
    listener_paused_ = !listening;
    // poll ignores a negative descriptor, so a paused listener keeps its slot and the connections
    // always begin at index 2.
    fds.push_back({listening ? listener_ : -1, POLLIN, 0});
    for (const auto& connection : connections_) {
      if (connection->at_worker) continue;
      short events = 0;
      if (connection->frame_length > 0) {
        events = POLLOUT;
      } else if (connection->received.size() < kReceiveRoom) {
        events = POLLIN;
      }
      fds.push_back({connection->fd, events, 0});
      polled.push_back(connection.get());
    }
    // With no connection waiting there is no deadline to look at: an idle
    // console does not wake.
    const int timeout_ms = polled.empty() && listening ? -1 : kPollStepMs;
    if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) take_returned();
    if (fds[1].revents != 0) accept_all();
    for (size_t i = 0; i < polled.size(); ++i) {
      GateConnection& connection = *polled[i];
      const short revents = fds[i + 2].revents;
      // accept_all may have dropped this connection earlier in the round to make room, and its
      // descriptor number may already belong to a new one. The revents then no longer apply, which
      // fd -1 shows.
      if (revents == 0 || connection.fd < 0 || connection.at_worker) continue;
      if (connection.frame_length > 0) {
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
          drop(connection);
        else
          hand_over(connection);
      } else {
        read_from(connection);
      }
    }
    expire();
    // Erasing waits until here because `polled` holds plain pointers into connections_ and the
    // loops above walk the list while connections are dropped.
    sweep();
  }
}

void ConnectionGate::accept_all() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE) {
      // Closing a waiting connection frees a descriptor, and the client still in the backlog makes
      // the listener readable again in the next round. With none to close, polling the listener
      // would return at once over and over, hence the pause.
      if (GateConnection* oldest = oldest_waiting(nullptr)) {
        drop(*oldest);
      } else {
        listener_paused_ = true;
        listener_paused_until_ = common::tick_ms() + kAcceptPauseMs;
      }
    }
    return;
  }
}

void ConnectionGate::admit(int fd) {
  auto connection = std::make_unique<GateConnection>();
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  connection->ends.remote_ip = address_text(addr, connection->ends.remote_port);
  length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  connection->ends.local_ip = address_text(addr, connection->ends.local_port);
  connection->host = connection->ends.remote_ip;

  int open_total = 0, open_here = 0;
  for (const auto& other : connections_) {
    // Already dropped in this round but not yet swept; it must not count against the bounds.
    if (other->fd < 0) continue;
    ++open_total;
    if (other->host == connection->host) ++open_here;
  }
  GateConnection* make_room = nullptr;
  // The address's own bound is tested first: replacing one of its own connections leaves the total
  // unchanged too, so a single address at its bound cannot push out others.
  if (open_here >= limits_.max_per_host) {
    make_room = oldest_waiting(&connection->host);
  } else if (open_total >= kMaxConnections) {
    make_room = oldest_waiting(nullptr);
  } else {
    make_room = connection.get();  // room enough
  }
  if (make_room == nullptr) {
    close(fd);  // every connection of the bound is being answered
    return;
  }
  if (make_room != connection.get()) drop(*make_room);
  connection->fd = fd;
  connection->serial = next_serial_++;
  connection->wait_start_ms = common::tick_ms();
  connections_.push_back(std::move(connection));
}

GateConnection* ConnectionGate::oldest_waiting(const std::string* host) {
  GateConnection* oldest = nullptr;
  for (const auto& connection : connections_) {
    // A connection at a request thread is never chosen, since that thread is using its descriptor.
    if (connection->fd < 0 || connection->at_worker) continue;
    if (host != nullptr && connection->host != *host) continue;
    if (oldest == nullptr || connection->serial < oldest->serial) oldest = connection.get();
  }
  return oldest;
}

void ConnectionGate::read_from(GateConnection& connection) {
  char chunk[kReadChunk];
  // The size is tested before each read, so the buffer can end up to kReadChunk - 1 = 4095 bytes
  // above kReceiveRoom.
  while (connection.received.size() < kReceiveRoom) {
    const ssize_t n = recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      connection.received.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    drop(connection);  // closed by the client, or reset
    return;
  }
  frame(connection);
}

// Looks for one whole request at the start of the buffer. Called after new bytes and again after
// each answer that keeps the connection, as the next request may already lie in the buffer, where
// poll would not report it.
void ConnectionGate::frame(GateConnection& connection) {
  if (connection.received.empty()) return;
  const RequestFrame found = frame_request(connection.received, kMaxRequestHead, kMaxRequestBody);
  switch (found.state) {
    case FrameState::kIncomplete:
      return;
    case FrameState::kComplete:
      connection.frame_length = found.length;
      // An answer waits for room in the send buffer here, not in a request
      // thread: a client that does not read its answers holds no thread.
      if (writable_now(connection.fd)) hand_over(connection);
      return;
    case FrameState::kHeadTooLarge:
      return refuse(connection, k431);
    case FrameState::kBodyTooLarge:
      return refuse(connection, k413);
    case FrameState::kLengthRequired:
      return refuse(connection, k411);
  }
}

void ConnectionGate::hand_over(GateConnection& connection) {
  // From the push on, the buffer, frame_length, `answered` and `keep` belong to the request thread
  // until take_returned gets the connection back; the lock around both queues makes each side's
  // writes visible to the other.
  connection.at_worker = true;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ready_.push_back(&connection);
  }
  work_.notify_one();
}

void ConnectionGate::take_returned() {
  uint64_t count = 0;
  // The read sets the counter to 0, so one wake-up may stand for several returns and the whole
  // list is taken. It comes before the swap: a connection returned after the swap brings its own
  // wake-up and is found in the next round.
  if (read(wake_fd_, &count, sizeof count) < 0) {
    // Nothing pending: another wake-up read it first.
  }
  std::vector<GateConnection*> back;
  {
    std::lock_guard<std::mutex> hold(lock_);
    back.swap(returned_);
  }
  for (GateConnection* connection : back) {
    connection->at_worker = false;
    connection->frame_length = 0;
    if (!connection->keep) {
      drop(*connection);
      continue;
    }
    connection->wait_start_ms = common::tick_ms();
    frame(*connection);  // a request sent ahead of the answer
  }
}

void ConnectionGate::expire() {
  const uint32_t now = common::tick_ms();
  const int32_t request_ms = limits_.request_seconds * 1000;
  for (const auto& connection : connections_) {
    if (connection->fd < 0 || connection->at_worker) continue;
    // Counted from the start of the wait and not renewed by arriving bytes, so trickling gains no
    // time. With request_seconds at 10, a request whose first byte came after 900 ms must still be
    // complete at 10000 ms.
    const int32_t waited = common::tick_diff(now, connection->wait_start_ms);
    if (connection->received.empty()) {
      // Holds for a newly accepted connection as well, which also starts with an empty buffer.
      if (waited >= static_cast<int32_t>(kKeepAliveIdleMs)) drop(*connection);
    } else if (waited >= request_ms) {
      if (connection->frame_length > 0)
        drop(*connection);  // it does not read: nothing can be said
      else
        refuse(*connection, k408);
    }
  }
}

void ConnectionGate::refuse(GateConnection& connection, const char* status_line) {
  const std::string answer = std::string(status_line) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
  // One try without waiting: the client that provoked it may not be reading.
  if (send(connection.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    // Closed without the answer.
  }
  drop(connection);
}

// Only for a connection that no request thread holds; take_returned clears at_worker before it
// calls this.
void ConnectionGate::drop(GateConnection& connection) {
  close(connection.fd);
  connection.fd = -1;
}

void ConnectionGate::sweep() {
  std::erase_if(connections_, [](const std::unique_ptr<GateConnection>& c) { return c->fd < 0; });
}

void ConnectionGate::run_requests() {
  for (;;) {
    GateConnection* connection = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      work_.wait(hold, [this] { return stopping_.load() || !ready_.empty(); });
      if (stopping_.load()) return;
      connection = ready_.front();
      ready_.pop_front();
    }
    // Runs without the lock, so that a slow answer delays neither the gate nor the other request
    // threads.
    serve(*connection);
    {
      std::lock_guard<std::mutex> hold(lock_);
      returned_.push_back(connection);
    }
    wake_gate();
  }
}

void ConnectionGate::serve(GateConnection& connection) {
  // The stream sees just the framed request, not bytes of a following one. It views `received`
  // without a copy, so the buffer may be cut only after the answer.
  SocketRequestStream stream(std::string_view(connection.received).substr(0, connection.frame_length), connection.ends,
                             connection.fd, kWriteTimeoutMs);
  // `answered` does not yet include this request: at 4 the test is 4 + 1 >= 5, so the fifth answer
  // is the last.
  const bool last = connection.answered + 1 >= kKeepAliveMaxRequests;
  bool closed = false;
  const bool written = http_.serve(stream, last, closed);
  connection.received.erase(0, stream.consumed());
  ++connection.answered;
  connection.keep = written && !closed && !last;
}

}  // namespace tenvarix::console

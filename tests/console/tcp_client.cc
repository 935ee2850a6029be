/*
 * Implements a blocking IPv4 client on one socket, and a single-shot GET built on it. A connection
 * has to be made before text is sent or read; both other reading calls go through read_until,
 * which notes the server's close in a flag that the next successful connect clears.
 */
#include "tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tenvarix::console::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without end.
int ms_until(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TcpClient::~TcpClient() { close_now(); }

bool TcpClient::connect_from(const std::string& from_host, uint16_t port) {
  close_now();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // The port stays 0, so the system picks a free one at bind.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, from_host.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close_now();
    return false;
  }
  server_closed_ = false;
  return true;
}

bool TcpClient::send_text(const std::string& text) {
  // A partial send counts as failure, and MSG_NOSIGNAL turns a write to a closed peer into an
  // error instead of a SIGPIPE that would end the test program.
  return fd_ >= 0 && send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string TcpClient::read_until(const std::string& needle, int timeout_ms) {
  std::string got;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // An empty needle is never looked for, since find would match it at once; reading then goes on
  // until close or timeout.
  while (fd_ >= 0 && !server_closed_ && (needle.empty() || got.find(needle) == std::string::npos)) {
    pollfd entry{fd_, POLLIN, 0};
    // The deadline is fixed before the loop, so a server that trickles bytes cannot stretch the
    // wait. What has come so far is still returned.
    if (poll(&entry, 1, ms_until(end)) <= 0) break;
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      server_closed_ = true;
      break;
    }
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

std::string TcpClient::read_until_close(int timeout_ms) { return read_until("", timeout_ms); }

bool TcpClient::closed_by_server(int timeout_ms) {
  read_until_close(timeout_ms);
  return server_closed_;
}

void TcpClient::close_now() {
  if (fd_ >= 0) close(fd_);
  // Marks the client as closed, so that the destructor does not close the same descriptor again.
  fd_ = -1;
}

int http_get(const std::string& from_host, uint16_t port, const std::string& path, int timeout_ms, std::string* body,
             const std::string& header_lines) {
  TcpClient client;
  if (!client.connect_from(from_host, port)) return -1;
  if (!client.send_text("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header_lines +
                        "Connection: close\r\n\r\n")) {
    return -1;
  }
  const std::string answer = client.read_until_close(timeout_ms);
  // Twelve characters, as in "HTTP/1.1 200", are the least that hold a status.
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) return -1;
  const size_t head_end = answer.find("\r\n\r\n");
  if (body != nullptr) *body = head_end == std::string::npos ? "" : answer.substr(head_end + 4);
  return std::stoi(answer.substr(9, 3));
}

}  // namespace tenvarix::console::testing

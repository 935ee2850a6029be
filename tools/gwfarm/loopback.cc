#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gwfarm {

namespace {

bool parse_dotted(const char* dotted, in_addr& out) {
  return dotted != nullptr && inet_pton(AF_INET, dotted, &out) == 1;
}

bool in_loopback_net(in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; }

}  // namespace

bool is_loopback_text(const char* dotted) {
  in_addr a{};
  return parse_dotted(dotted, a) && in_loopback_net(a);
}

bool is_loopback_addr(const sockaddr_in& addr) { return addr.sin_family == AF_INET && in_loopback_net(addr.sin_addr); }

bool make_loopback_addr(const char* dotted, uint16_t port, sockaddr_in& out) {
  in_addr a{};
  if (!parse_dotted(dotted, a) || !in_loopback_net(a)) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_addr = a;
  out.sin_port = htons(port);
  return true;
}

int open_loopback_socket(const char* dotted, uint16_t port) {
  sockaddr_in addr{};
  if (!make_loopback_addr(dotted, port, addr)) {
    fprintf(stderr, "gwfarm: refusing to bind %s: not a 127.x.y.z address\n", dotted);
    return -1;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fprintf(stderr, "gwfarm: socket: %s\n", strerror(errno));
    return -1;
  }
  // Large buffers: a benchmark may burst hundreds of INVITEs at one channel
  // set before the loop comes round.
  int buf = 1 << 20;
  // The result is ignored because the kernel may grant less than this 1 MiB, and the socket works
  // with a smaller buffer too.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    fprintf(stderr, "gwfarm: bind %s:%u: %s\n", dotted, port, strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

bool send_loopback(int fd, const char* data, size_t len, const sockaddr_in& to) {
  if (!is_loopback_addr(to)) {
    char where[32];
    addr_text(to, where, sizeof where);
    fprintf(stderr, "gwfarm: refusing to send to %s: not a 127.x.y.z address\n", where);
    return false;
  }
  // There is no retry: a full send buffer gives false like other errors.
  return sendto(fd, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(len);
}

void addr_text(const sockaddr_in& addr, char* out, size_t size) {
  // The question mark stays as the host if the conversion fails.
  char host[kHostMax] = "?";
  inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
  snprintf(out, size, "%s:%u", host, ntohs(addr.sin_port));
}

bool loopback_host_after(const char* base, uint32_t offset, char* out, size_t size) {
  in_addr a{};
  if (!parse_dotted(base, a) || !in_loopback_net(a)) return false;
  uint32_t host = ntohl(a.s_addr) + offset;
  if ((host >> 24) != 127) return false;
  in_addr next{};
  next.s_addr = htonl(host);
  return inet_ntop(AF_INET, &next, out, static_cast<socklen_t>(size)) != nullptr;
}

}  // namespace gwfarm

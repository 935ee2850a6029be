// udp_forwarder: the least work a SIP relay on one core can do, as the
// ceiling the end-to-end call-rate benchmark sets the real programs against.
// One thread, one UDP socket, one recvfrom and one sendto per datagram, no
// state per call.
//
// How each datagram finds its next hop without any state:
// - A request whose Request-URI names this forwarder's own address (the
//   PBX's INVITE, "sip:<number>@<forwarder>") goes to the next channel of the
//   --targets list, round robin.
// - Any other request (the PBX's ACK and BYE) goes to the host:port of its
//   Request-URI: the benchmark's PBX scenario sends them to the remote
//   target the device gave in the 200's Contact, as RFC 3261 §12.2.1.1 has
//   it, which is the channel that took the INVITE.
// - A response goes to the sent-by of its top Via. The forwarder adds no Via
//   of its own, so the top Via is the PBX's, and the device answers to the
//   datagram's source address (RFC 3261 §18.2.2 with rport absent: the
//   simulator answers the source, see tools/gwfarm/channel_uas.cc), which is
//   this socket. So a response comes back here and is passed to the PBX
//   instance that sent the request, whichever of several it was.
// Texts that are no SIP (device status reports) are dropped; the benchmark
// sends the farm's reports elsewhere for this row.
//
// Every address it sends to must lie in 127.0.0.0/8: the forwarder only ever
// runs inside the loopback-only benchmark namespace, and a wrong Via must not
// make it send anywhere else.
//
//   udp_forwarder --listen 127.0.0.1:5060 --targets FILE --max-seconds S
//
// FILE holds one "host:port" per line (the channels). It exits after S
// seconds or on SIGTERM/SIGINT and prints its counts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tenvarix::bench {

namespace {

constexpr size_t kDatagramMax = 4096;
constexpr size_t kTargetMax = 4096;
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;  // rides out short stalls at high rates
constexpr int kWakeMs = 200;                          // how often the deadline is looked at

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct Counts {
  uint64_t initial = 0;    // requests to the round-robin channel
  uint64_t in_dialog = 0;  // requests to their Request-URI
  uint64_t responses = 0;
  uint64_t dropped = 0;
};

struct Forwarder {
  int fd = -1;
  sockaddr_in self{};
  std::array<sockaddr_in, kTargetMax> targets{};
  size_t target_count = 0;
  size_t next_target = 0;
  Counts counts;
};

bool is_loopback(const sockaddr_in& a) { return (ntohl(a.sin_addr.s_addr) >> 24) == 127; }

// "a.b.c.d[:port]" at the start of `text`, up to ';', '>', ' ' or the end.
bool parse_hostport(std::string_view text, sockaddr_in& out) {
  char host[16];
  size_t n = 0;
  while (n < text.size() && n < sizeof host - 1 && (text[n] == '.' || (text[n] >= '0' && text[n] <= '9'))) {
    host[n] = text[n];
    ++n;
  }
  host[n] = '\0';
  unsigned port = 5060;
  if (n < text.size() && text[n] == ':') {
    port = 0;
    size_t i = n + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && port <= 65535; ++i)
      port = port * 10 + (text[i] - '0');
    if (i == n + 1 || port == 0 || port > 65535) return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return false;
  out = a;
  return true;
}

// The host:port of the top Via ("Via:" or the compact "v:"), after the
// protocol token "SIP/2.0/UDP ".
bool top_via(std::string_view msg, sockaddr_in& out) {
  size_t at = 0;
  while (at < msg.size()) {
    size_t eol = msg.find('\n', at);
    std::string_view line = msg.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
    if (line.empty() || line == "\r") return false;  // end of the headers
    if (line.starts_with("Via:") || line.starts_with("v:") || line.starts_with("VIA:")) {
      size_t proto = line.find("SIP/2.0/");
      if (proto == std::string_view::npos) return false;
      size_t space = line.find(' ', proto);
      if (space == std::string_view::npos) return false;
      return parse_hostport(line.substr(space + 1), out);
    }
    if (eol == std::string_view::npos) return false;
    at = eol + 1;
  }
  return false;
}

// The host:port of "METHOD sip:[user@]host[:port] SIP/2.0".
bool request_uri(std::string_view msg, sockaddr_in& out) {
  size_t sp = msg.find(' ');
  if (sp == std::string_view::npos) return false;
  size_t end = msg.find(' ', sp + 1);
  if (end == std::string_view::npos) return false;
  std::string_view uri = msg.substr(sp + 1, end - sp - 1);
  if (!uri.starts_with("sip:")) return false;
  uri.remove_prefix(4);
  size_t at = uri.find('@');
  if (at != std::string_view::npos) uri.remove_prefix(at + 1);
  return parse_hostport(uri, out);
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Where a datagram goes; false: dropped.
bool next_hop(Forwarder& f, std::string_view msg, sockaddr_in& to) {
  if (msg.starts_with("SIP/2.0 ")) {
    if (!top_via(msg, to)) return false;
    ++f.counts.responses;
    return true;
  }
  if (!request_uri(msg, to)) return false;
  if (same_address(to, f.self)) {
    to = f.targets[f.next_target];
    f.next_target = (f.next_target + 1) % f.target_count;
    ++f.counts.initial;
  } else {
    ++f.counts.in_dialog;
  }
  return true;
}

bool load_targets(const char* path, Forwarder& f) {
  FILE* in = fopen(path, "r");
  if (in == nullptr) return false;
  char line[64];
  while (f.target_count < kTargetMax && fgets(line, sizeof line, in) != nullptr) {
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) continue;
    sockaddr_in a{};
    if (!parse_hostport(text, a) || !is_loopback(a)) {
      fprintf(stderr, "udp_forwarder: target '%.*s' is no 127.x.y.z:port\n", static_cast<int>(text.size()),
              text.data());
      fclose(in);
      return false;
    }
    f.targets[f.target_count++] = a;
  }
  fclose(in);
  return f.target_count > 0;
}

bool open_socket(Forwarder& f) {
  f.fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (f.fd < 0) return false;
  int size = kReceiveBufferBytes;
  // FORCE passes net.core.rmem_max when run as root (the benchmark is).
  if (setsockopt(f.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    setsockopt(f.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  timeval wake{0, kWakeMs * 1000};
  setsockopt(f.fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
  return bind(f.fd, reinterpret_cast<const sockaddr*>(&f.self), sizeof f.self) == 0;
}

int run(Forwarder& f, uint32_t max_seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  char buf[kDatagramMax];
  while (!g_stop && std::chrono::steady_clock::now() < end) {
    ssize_t got = recv(f.fd, buf, sizeof buf, 0);
    if (got <= 0) continue;  // the wake-up timeout, or a signal
    sockaddr_in to{};
    if (!next_hop(f, std::string_view(buf, static_cast<size_t>(got)), to) || !is_loopback(to)) {
      ++f.counts.dropped;
      continue;
    }
    sendto(f.fd, buf, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  printf("udp_forwarder: initial=%llu in_dialog=%llu responses=%llu dropped=%llu\n",
         static_cast<unsigned long long>(f.counts.initial), static_cast<unsigned long long>(f.counts.in_dialog),
         static_cast<unsigned long long>(f.counts.responses), static_cast<unsigned long long>(f.counts.dropped));
  return 0;
}

}  // namespace

}  // namespace tenvarix::bench

int main(int argc, char** argv) {
  using namespace tenvarix::bench;
  static Forwarder f;  // the target table is too large for a thread's stack to hold comfortably
  const char* listen = "127.0.0.1:5060";
  const char* targets = nullptr;
  unsigned long max_seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--listen") == 0) {
      listen = argv[i + 1];
    } else if (strcmp(argv[i], "--targets") == 0) {
      targets = argv[i + 1];
    } else if (strcmp(argv[i], "--max-seconds") == 0) {
      max_seconds = strtoul(argv[i + 1], nullptr, 10);
    } else {
      break;
    }
  }
  if (targets == nullptr || argc % 2 == 0 || max_seconds == 0 || max_seconds > 3600) {
    fprintf(stderr, "usage: udp_forwarder --listen 127.0.0.1:PORT --targets FILE --max-seconds 1..3600\n");
    return 2;
  }
  if (!parse_hostport(listen, f.self) || !is_loopback(f.self)) {
    fprintf(stderr, "udp_forwarder: --listen %s is no 127.x.y.z:port\n", listen);
    return 2;
  }
  if (!load_targets(targets, f)) {
    fprintf(stderr, "udp_forwarder: no targets from %s\n", targets);
    return 2;
  }
  if (!open_socket(f)) {
    fprintf(stderr, "udp_forwarder: cannot bind %s: %s\n", listen, strerror(errno));
    return 1;
  }
  // Without SA_RESTART a signal ends the blocking receive at once.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  int rc = run(f, static_cast<uint32_t>(max_seconds));
  close(f.fd);
  return rc;
}

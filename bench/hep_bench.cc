// What a captured datagram costs the thread that sends or receives it: with
// [Hep] off one atomic load; with it on, a copy into the queue under its
// short lock (the sender thread drains to a loopback collector meanwhile;
// when it falls behind, the cost is that of a refused push). Also the
// encoding of one packet, which the sender thread does.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "alloc_counter.h"
#include "common/config_store.h"
#include "common/udp_socket.h"
#include "hep/hep_capture.h"
#include "hep/hep_packet.h"
#include "quiet_stdout.h"

namespace tenvarix::hep {
namespace {

const std::string kInvite(600, 'i');  // about an INVITE with SDP

common::SockAddr loopback(uint16_t port) {
  common::SockAddr a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t bound_port(const common::UdpSocket& s) {
  common::SockAddr a{};
  socklen_t size = sizeof a;
  getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// A scratch INI with the given [Hep] lines, bound while the object lives.
class BenchIni {
 public:
  explicit BenchIni(const std::string& text) {
    char pattern[] = "/tmp/tenvarix-hep-bench-XXXXXX";
    const int fd = mkstemp(pattern);
    path_ = pattern;
    if (fd >= 0) {
      (void)write(fd, text.data(), text.size());
      close(fd);
    }
    common::config_bind(path_.c_str());
  }
  ~BenchIni() {
    common::config_bind(nullptr);
    unlink(path_.c_str());
  }

 private:
  std::string path_;
};

void BM_HepCaptureSent(benchmark::State& state, bool active) {
  common::UdpSocket sip, collector;
  if (!sip.open() || !sip.bind("127.0.0.1", 0) || !collector.open() || !collector.bind("127.0.0.1", 0)) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  BenchIni ini(std::string("[Hep]\r\nActive=") + (active ? "1" : "0") +
               "\r\nIP=127.0.0.1\r\nPort=" + std::to_string(bound_port(collector)) + "\r\n");
  bench::QuietStdout quiet;
  const HepSession session = hep_session_start(sip);
  const common::SockAddr device = loopback(5060);
  bench::AllocMeter meter(state);
  for (auto _ : state) hep_capture_sent(kInvite.data(), kInvite.size(), device);
}
BENCHMARK_CAPTURE(BM_HepCaptureSent, off, false);
BENCHMARK_CAPTURE(BM_HepCaptureSent, on, true);

void BM_HepEncode(benchmark::State& state) {
  const HepCapture capture{loopback(5070), loopback(5060), 1797634036123456,
                           reinterpret_cast<const uint8_t*>(kInvite.data()), kInvite.size()};
  static uint8_t out[kHepPacketMax];
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(hep_encode(capture, 2001, "secret", out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HepEncode);

}  // namespace
}  // namespace tenvarix::hep

#include "hep/hep_capture.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>

#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "hep/hep_packet.h"
#include "hep/hep_queue.h"
#include "hep/hep_settings.h"

namespace tenvarix::hep {
namespace {

// True while a session captures. Outside the state so that the test of a
// report, made for every datagram of the SIP port, needs no initialisation
// guard: with the capture off it is this one load.
constinit std::atomic<bool> g_active{false};

// Written by hep_session_start before g_active is published (release) and
// before the sender thread exists; read after an acquire of g_active or by
// the sender thread only.
struct CaptureState {
  common::SockAddr local{};
  common::SockAddr collector{};
  uint32_t capture_id = 0;
  char password[kHepPasswordMax + 1] = {};
  common::UdpSocket socket;
  HepQueue queue;
};

// Never destroyed: a thread that still sends while the process exits must
// not find the queue's lock gone.
CaptureState& state() {
  static CaptureState& s = *new CaptureState;
  return s;
}

void capture(const common::SockAddr& source, const common::SockAddr& destination, const void* data, size_t size) {
  CaptureState& s = state();
  if (!s.queue.push(source, destination, common::utc_now_us(), data, size)) {
    common::metrics_count(common::Counter::kHepDropped);
  }
}

void send_queued() {
  CaptureState& s = state();
  static uint8_t packet[kHepPacketMax];  // the sender thread's alone
  while (HepSlot* slot = s.queue.wait_front()) {
    const HepCapture capture{slot->source, slot->destination, slot->time_us, slot->payload, slot->size};
    const size_t size = hep_encode(capture, s.capture_id, s.password, packet);
    s.queue.pop();
    const bool sent = s.socket.send_to(packet, size, s.collector) == static_cast<int>(size);
    common::metrics_count(sent ? common::Counter::kHepSent : common::Counter::kHepDropped);
  }
}

bool resolve_collector(const HepSettings& settings, common::SockAddr& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(settings.ip, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  out = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  out.sin_port = htons(settings.port);
  freeaddrinfo(found);
  return true;
}

}  // namespace

HepSession::~HepSession() {
  if (!sender_.joinable()) return;
  CaptureState& s = state();
  g_active.store(false, std::memory_order_release);
  s.queue.stop();
  sender_.join();
  s.socket.close();
}

HepSession hep_session_start(const common::UdpSocket& sip_socket) {
  const HepSettings settings = hep_read_settings();
  if (!settings.active) return HepSession{};
  CaptureState& s = state();
  if (!resolve_collector(settings, s.collector)) {
    common::log_event("HEP: collector %s fail !!!", settings.ip);
    return HepSession{};
  }
  socklen_t size = sizeof s.local;
  if (getsockname(sip_socket.fd(), reinterpret_cast<sockaddr*>(&s.local), &size) != 0 || !s.socket.open()) {
    common::log_event("HEP: open socket fail !!!");
    return HepSession{};
  }
  s.capture_id = settings.capture_id;
  common::str_copy(s.password, sizeof s.password, settings.password);
  s.queue.reset();
  // Reports queue from here on; the sender takes them once it runs.
  g_active.store(true, std::memory_order_release);
  common::log_event("Start HEP capture (%s:%d, capture id %u)", settings.ip, settings.port, settings.capture_id);
  return HepSession{std::thread(send_queued)};
}

void hep_capture_received(const void* data, size_t size, const common::SockAddr& from) {
  if (g_active.load(std::memory_order_acquire)) capture(from, state().local, data, size);
}

void hep_capture_sent(const void* data, size_t size, const common::SockAddr& to) {
  if (g_active.load(std::memory_order_acquire)) capture(state().local, to, data, size);
}

}  // namespace tenvarix::hep

#include "channels/sip_socket.h"

#include <cstring>

#include "common/clock.h"
#include "common/udp_batch.h"
#include "sipmsg/sip_message.h"

namespace tenvarix::channels {
namespace {

std::atomic<SipSendHook> g_send_hook{nullptr};
std::atomic<SipSentObserver> g_sent_observer{nullptr};

// Room for one turn of the SIP loop in the common case: a reply, at times a
// "100 Trying" or a notify, for each of its datagrams.
constexpr int kQueueDatagramsMax = 2 * common::kDatagramBatchMax;
constexpr size_t kQueueBytes = 64 * 1024;
constexpr size_t kQueueDatagramMax = sipmsg::kRequestSize - 1;  // larger ones go out at once

// Written and read by the holding thread alone.
struct SendQueue {
  common::OutDatagram datagrams[kQueueDatagramsMax];
  int count = 0;
  char bytes[kQueueBytes];
  size_t used = 0;
};
SendQueue g_queue;
thread_local bool t_holds_queue = false;

bool queue_has_room(size_t size) { return g_queue.count < kQueueDatagramsMax && g_queue.used + size <= kQueueBytes; }

void queue_datagram(const void* data, size_t size, const common::SockAddr& to) {
  char* copy = g_queue.bytes + g_queue.used;
  std::memcpy(copy, data, size);
  g_queue.datagrams[g_queue.count++] = {copy, size, to};
  g_queue.used += size;
}

}  // namespace

std::atomic<int32_t>& server_state() {
  static std::atomic<int32_t> state{kServerStarting};
  return state;
}

int32_t wait_for_server_start(uint32_t step_ms) {
  int32_t state = server_state().load(std::memory_order_acquire);
  while (state == kServerStarting) {
    common::sleep_ms(step_ms);
    state = server_state().load(std::memory_order_acquire);
  }
  return state;
}

common::UdpSocket& sip_socket() {
  static common::UdpSocket socket;
  return socket;
}

void set_sip_send_hook(SipSendHook hook) { g_send_hook.store(hook, std::memory_order_release); }

void set_sip_sent_observer(SipSentObserver observer) { g_sent_observer.store(observer, std::memory_order_release); }

int sip_send(const void* data, size_t size, const common::SockAddr& to) {
  if (const SipSendHook hook = g_send_hook.load(std::memory_order_acquire)) return hook(data, size, to);
  // The SIP server thread installs the socket before it publishes "running"
  // (release), so this acquire makes the descriptor safe to read here.
  if (server_state().load(std::memory_order_acquire) != kServerRunning) return -1;
  const common::UdpSocket& socket = sip_socket();
  if (!socket.valid()) return -1;
  if (t_holds_queue && size <= kQueueDatagramMax) {
    if (!queue_has_room(size)) sip_send_queue_flush();
    queue_datagram(data, size, to);
    return static_cast<int>(size);
  }
  // What the queue holds goes first: order towards every peer is kept.
  if (t_holds_queue) sip_send_queue_flush();
  const int sent = socket.send_to(data, size, to);
  if (sent < 0) return sent;
  if (const SipSentObserver observer = g_sent_observer.load(std::memory_order_acquire)) observer(data, size, to);
  return sent;
}

void sip_send_queue_hold() { t_holds_queue = true; }

void sip_send_queue_flush() {
  if (!t_holds_queue || g_queue.count == 0) return;
  (void)common::send_batch(sip_socket(), g_queue.datagrams, g_queue.count);
  // Observed as they left, as a single send is: only what the kernel took.
  if (const SipSentObserver observer = g_sent_observer.load(std::memory_order_acquire)) {
    for (int i = 0; i < g_queue.count; ++i) {
      const common::OutDatagram& d = g_queue.datagrams[i];
      if (d.sent) observer(d.data, d.size, d.to);
    }
  }
  g_queue.count = 0;
  g_queue.used = 0;
}

void sip_send_queue_release() {
  sip_send_queue_flush();
  t_holds_queue = false;
}

}  // namespace tenvarix::channels

#include "channels/sip_socket.h"

#include "common/clock.h"
#include "hep/hep_capture.h"

namespace tenvarix::channels {
namespace {

std::atomic<SipSendHook> g_send_hook{nullptr};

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

int sip_send(const void* data, size_t size, const common::SockAddr& to) {
  if (const SipSendHook hook = g_send_hook.load(std::memory_order_acquire)) return hook(data, size, to);
  // The SIP server thread installs the socket before it publishes "running"
  // (release), so this acquire makes the descriptor safe to read here.
  if (server_state().load(std::memory_order_acquire) != kServerRunning) return -1;
  const common::UdpSocket& socket = sip_socket();
  if (!socket.valid()) return -1;
  const int sent = socket.send_to(data, size, to);
  if (sent >= 0) hep::hep_capture_sent(data, size, to);
  return sent;
}

}  // namespace tenvarix::channels

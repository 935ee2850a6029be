#include "devices/device_health.h"

#include <arpa/inet.h>

#include "channels/channel_table.h"
#include "common/bounded_copy.h"
#include "common/clock.h"

namespace tenvarix::devices {
namespace {

// Hosts by address, open addressing over twice the most hosts there can be
// (one per channel), so that a sign of life costs a probe or two on the SIP
// server thread whatever the farm's size.
constexpr int kHostSlots = 2 * channels::kMaxChannels;
constexpr int kNoHost = -1;

DeviceHealth g_hosts[channels::kMaxChannels];
int16_t g_slot_host[kHostSlots];
int16_t g_channel_host[channels::kMaxChannels];
std::atomic<int> g_host_count{0};
std::atomic<bool> g_taking{false};
std::atomic<uint64_t> g_questions{0};

int slot_of(uint32_t host) { return static_cast<int>((host * 2654435761u) % kHostSlots); }

int find_host(uint32_t host) {
  for (int s = slot_of(host), probes = 0; probes < kHostSlots; ++probes, s = (s + 1) % kHostSlots) {
    const int k = g_slot_host[s];
    if (k == kNoHost) return kNoHost;
    if (g_hosts[k].host == host) return k;
  }
  return kNoHost;
}

int add_host(uint32_t host, const char* text, int channel) {
  int s = slot_of(host);
  while (g_slot_host[s] != kNoHost) s = (s + 1) % kHostSlots;
  const int k = g_host_count.load(std::memory_order_relaxed);
  DeviceHealth& d = g_hosts[k];
  d.host = host;
  common::str_copy(d.host_text, text);
  d.first_channel = channel;
  d.channel_count = 0;
  d.signs.store(0);
  d.invite_since.store(0);
  d.up.store(1);
  g_slot_host[s] = static_cast<int16_t>(k);
  g_host_count.store(k + 1, std::memory_order_relaxed);
  return k;
}

}  // namespace

int device_health_start() {
  g_taking.store(false);
  g_host_count.store(0);
  for (int16_t& s : g_slot_host) s = kNoHost;
  const int count = channels::channel_count();
  for (int i = 0; i < channels::kMaxChannels; ++i) g_channel_host[i] = kNoHost;
  for (int i = 0; i < count; ++i) {
    char text[channels::kHostTextSize];
    channels::channel_copy_device_host(i, text, sizeof text);
    in_addr addr{};
    // device_host is canonical dotted text; one that is not (a host the
    // lookup may resolve) has no health record and is polled per channel.
    if (inet_aton(text, &addr) == 0) continue;
    int k = find_host(addr.s_addr);
    if (k == kNoHost) k = add_host(addr.s_addr, text, i);
    ++g_hosts[k].channel_count;
    g_channel_host[i] = static_cast<int16_t>(k);
  }
  // Released by the flag: the SIP server thread reads the records only after it.
  g_taking.store(true, std::memory_order_release);
  return g_host_count.load();
}

void device_health_stop() { g_taking.store(false, std::memory_order_release); }

int device_health_count() { return g_host_count.load(std::memory_order_acquire); }

DeviceHealth& device_health(int k) { return g_hosts[k]; }

int device_health_of_channel(int index) {
  return index >= 0 && index < channels::kMaxChannels ? g_channel_host[index] : kNoHost;
}

void note_device_datagram(const common::SockAddr& from) {
  if (!g_taking.load(std::memory_order_acquire)) return;
  const int k = find_host(from.sin_addr.s_addr);
  if (k == kNoHost) return;
  DeviceHealth& d = g_hosts[k];
  d.invite_since.store(0, std::memory_order_relaxed);
  d.signs.fetch_add(1, std::memory_order_release);
}

void note_invite_sent(int index) {
  if (!g_taking.load(std::memory_order_acquire)) return;
  const int k = device_health_of_channel(index);
  if (k == kNoHost) return;
  // The oldest unanswered one counts; 0 is "none", so a tick of 0 becomes 1.
  uint32_t now = common::tick_ms();
  if (now == 0) now = 1;
  uint32_t none = 0;
  g_hosts[k].invite_since.compare_exchange_strong(none, now, std::memory_order_relaxed);
}

bool device_health_view(int k, DeviceHealthView& out) {
  if (!g_taking.load(std::memory_order_acquire) || k < 0 || k >= device_health_count()) return false;
  const DeviceHealth& d = g_hosts[k];
  common::str_copy(out.host, d.host_text);
  out.first_channel = d.first_channel;
  out.channel_count = d.channel_count;
  out.up = d.up.load(std::memory_order_relaxed) != 0;
  return true;
}

void count_poll_question() { g_questions.fetch_add(1, std::memory_order_relaxed); }

uint64_t poll_questions_total() { return g_questions.load(std::memory_order_relaxed); }

}  // namespace tenvarix::devices

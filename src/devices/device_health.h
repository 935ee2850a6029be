// The health of each device host of the farm ([Poller] Mode 1): one record
// per distinct host, not per channel. Any datagram from a host is a sign of
// life; the health poller (health_poller.h) asks each host in turn and takes
// a silent host's channels out at once.
//
// The SIP server thread notes signs of life and INVITEs sent; the poller
// thread decides up and down; the console reads. Every shared word is an
// atomic; the hosts are set once before the poller's first question and not
// changed while it runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/udp_socket.h"

namespace tenvarix::devices {

constexpr size_t kHealthHostTextSize = 16;  // "255.255.255.255"

struct DeviceHealth {
  uint32_t host = 0;  // network order
  char host_text[kHealthHostTextSize] = {};
  int first_channel = -1;  // lowest channel index on the host
  int channel_count = 0;
  std::atomic<uint32_t> signs{0};         // datagrams from the host, counted
  std::atomic<uint32_t> invite_since{0};  // tick of the oldest INVITE not yet followed by a sign; 0 none
  std::atomic<int32_t> up{1};             // 0 while taken out
};

// Builds one record per device host of the configured channels (in the
// order of each host's first channel) and starts taking signs of life.
// Returns the number of hosts.
int device_health_start();
// Stops taking signs; the records stay readable.
void device_health_stop();
int device_health_count();
// The record of host k (0 .. count - 1).
DeviceHealth& device_health(int k);
// The host record of channel index, or -1.
int device_health_of_channel(int index);

// The SIP server thread, for every datagram from `from` (a report, an
// answer, a SIP response): a sign of life of its host. One load while the
// health records are off.
void note_device_datagram(const common::SockAddr& from);
// Call events: an INVITE went to channel index; unless its host shows a
// sign of life within [Poller] InviteAnswerMs, the poller asks it at once.
void note_invite_sent(int index);

// What the console's problems list and /metrics show of host k; false for
// k out of range or while Mode 1 is off.
struct DeviceHealthView {
  char host[kHealthHostTextSize];
  int first_channel;  // index
  int channel_count;
  bool up;
};
[[nodiscard]] bool device_health_view(int k, DeviceHealthView& out);

// Questions the poller sent (any mode), for /metrics.
void count_poll_question();
uint64_t poll_questions_total();

}  // namespace tenvarix::devices

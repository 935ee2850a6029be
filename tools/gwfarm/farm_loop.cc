/*
 * Runs the gateway farm on one thread over non-blocking UDP sockets. farm_open must come first,
 * then farm_run, then farm_close, which also clears up after an open that failed halfway. Each
 * turn of farm_run checks the exit conditions, runs the due timers, takes an idle sample if it is
 * time, and polls no longer than the next due time. Readable sockets are drained, and each
 * datagram goes by its socket's role to the control, device or channel code. Everything works on
 * the one Farm object, so handlers and timers need no locks.
 */
#include "farm_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "channel_uas.h"
#include "device_control.h"
#include "loopback.h"

namespace gwfarm {

namespace {

// The only state shared with the signal handler. The handler just sets it, and farm_run leaves its
// loop in the normal way, so the summary is still printed and the sockets are closed.
volatile sig_atomic_t g_signalled = 0;

void on_signal(int) { g_signalled = 1; }

// Datagrams above this are no SIP or device text this farm expects (Tenvarix
// itself drops anything above 2048 bytes); they are read whole and dropped.
constexpr size_t kReceiveMax = 4096;
// Per socket and turn, so that one flooded socket cannot starve the others.
constexpr int kBurstPerSocket = 64;
// After --max-calls: time left for the last CDR acknowledgements.
constexpr uint64_t kDrainMs = 2000;

enum class SocketRole : uint8_t { kControl, kReport, kChannel };

struct PolledSocket {
  SocketRole role;
  // Counts from 0 into farm.devices for kReport and farm.channels for kChannel; kControl leaves it
  // at 0.
  int index;  // device or channel index
};

void handle_control(Farm& farm, std::string_view text, const sockaddr_in& from, uint64_t now) {
  char reply[512];
  handle_control_command(farm, text, reply, sizeof reply, now);
  // The length comes from the terminating NUL, so the command handler must always leave a
  // terminated text in reply.
  std::string_view r(reply);
  send_loopback(farm.control_fd, r.data(), r.size(), from);
}

void dispatch(Farm& farm, const PolledSocket& s, std::string_view text, const sockaddr_in& from, uint64_t now) {
  switch (s.role) {
    case SocketRole::kControl:
      handle_control(farm, text, from, now);
      break;
    case SocketRole::kReport:
      on_report_socket_datagram(farm, s.index, text, now);
      break;
    case SocketRole::kChannel:
      on_channel_datagram(farm, s.index, text, from, now);
      break;
  }
}

void drain_socket(Farm& farm, int fd, const PolledSocket& s) {
  char buf[kReceiveMax + 1];
  for (int n = 0; n < kBurstPerSocket; ++n) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // Asks for one byte more than kReceiveMax, so a datagram of exactly 4096 bytes can be told
    // from a longer one that was cut.
    ssize_t got = recvfrom(fd, buf, kReceiveMax + 1, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    // On an empty socket recvfrom returns -1 at once because the sockets are non-blocking; this is
    // the usual way out before the burst limit.
    if (got <= 0) return;
    if (static_cast<size_t>(got) > kDatagramMax) continue;
    buf[got] = '\0';
    // The time is read afresh for each datagram, as handling a burst of 64 may itself take
    // noticeable time.
    dispatch(farm, s, {buf, static_cast<size_t>(got)}, from, now_ms());
  }
}

// Runs what is due and returns the earliest absolute time at which a device or channel wants to
// run again. Each channel is asked after its own timers ran, so the answer includes what they have
// just scheduled.
uint64_t run_timers(Farm& farm, uint64_t now) {
  run_device_timers(farm, now);
  uint64_t next = devices_next_due(farm, now);
  for (int ch = 0; ch < static_cast<int>(farm.channels.size()); ++ch) {
    run_channel_timers(farm, ch, now);
    uint64_t due = channel_next_due(farm, ch);
    if (due < next) next = due;
  }
  return next;
}

bool cdr_queues_empty(const Farm& farm) {
  for (const ChannelState& c : farm.channels) {
    if (c.cdr.count > 0) return false;
  }
  return true;
}

// The share of channels free for a new call, sampled on a fixed period: the
// benchmarks need it to show that the farm's channels were never the limit
// of the call rate.
struct IdleSampler {
  uint64_t next_at = 0;
  uint64_t samples = 0;
  double sum = 0.0;
  // Starts at the highest possible share, so the first sample can only keep or lower it.
  double min = 1.0;
};

void sample_idle(const Farm& farm, IdleSampler& s, uint64_t now) {
  if (farm.opt.idle_sample_ms == 0 || now < s.next_at) return;
  // Counted from now and not from the missed time, so a late turn gives one sample and no burst of
  // catch-up samples. next_at starts at 0, which makes the first call sample at once.
  s.next_at = now + farm.opt.idle_sample_ms;
  if (farm.channels.empty()) return;
  size_t idle = 0;
  for (const ChannelState& c : farm.channels) idle += c.phase == CallPhase::kIdle ? 1 : 0;
  // With 16 channels of which 4 are in a call, idle is 12 and the share 0.75.
  double share = static_cast<double>(idle) / static_cast<double>(farm.channels.size());
  ++s.samples;
  s.sum += share;
  if (share < s.min) s.min = share;
}

void print_idle_share(const Farm& farm, const IdleSampler& s) {
  if (farm.opt.idle_sample_ms == 0) return;
  double mean = s.samples ? s.sum / static_cast<double>(s.samples) : 0.0;
  // Without samples both figures print as 0, not the starting minimum of 1.0.
  printf("gwfarm: idle share mean=%.2f%% min=%.2f%% samples=%llu\n", mean * 100.0, (s.samples ? s.min : 0.0) * 100.0,
         static_cast<unsigned long long>(s.samples));
}

}  // namespace

bool farm_open(Farm& farm) {
  const FarmLayout& l = *farm.layout;
  for (int ch = 0; ch < l.channel_count; ++ch) {
    const ChannelConfig& cfg = l.channels[ch];
    // farm.channels and farm.devices must already have the layout's sizes, which is why main calls
    // farm_init first.
    farm.channels[ch].fd = open_loopback_socket(l.devices[cfg.device].host, cfg.sip_port);
    if (farm.channels[ch].fd < 0) return false;
  }
  // Report sockets take any free port, after the SIP ports are taken.
  for (int d = 0; d < l.device_count; ++d) {
    // A free port chosen earlier could be one that a channel still has to bind.
    farm.devices[d].fd = open_loopback_socket(l.devices[d].host, 0);
    if (farm.devices[d].fd < 0) return false;
  }
  if (farm.opt.control_port != 0) {
    farm.control_fd = open_loopback_socket("127.0.0.1", farm.opt.control_port);
    if (farm.control_fd < 0) return false;
  }
  return true;
}

// Setting each descriptor to -1 makes a second call harmless; sockets never opened must hold a
// negative value too.
void farm_close(Farm& farm) {
  for (ChannelState& c : farm.channels) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
  }
  for (DeviceState& d : farm.devices) {
    if (d.fd >= 0) close(d.fd);
    d.fd = -1;
  }
  if (farm.control_fd >= 0) close(farm.control_fd);
  farm.control_fd = -1;
}

int farm_run(Farm& farm) {
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  // fds and roles run in parallel: entry i of one describes entry i of the other, so both must be
  // filled in the same order. They are built once, so a descriptor replaced later would not be
  // polled.
  std::vector<pollfd> fds;
  std::vector<PolledSocket> roles;
  if (farm.control_fd >= 0) {
    fds.push_back({farm.control_fd, POLLIN, 0});
    roles.push_back({SocketRole::kControl, 0});
  }
  for (size_t d = 0; d < farm.devices.size(); ++d) {
    fds.push_back({farm.devices[d].fd, POLLIN, 0});
    roles.push_back({SocketRole::kReport, static_cast<int>(d)});
  }
  for (size_t ch = 0; ch < farm.channels.size(); ++ch) {
    fds.push_back({farm.channels[ch].fd, POLLIN, 0});
    roles.push_back({SocketRole::kChannel, static_cast<int>(ch)});
  }
  for (int ch = 0; ch < static_cast<int>(farm.channels.size()); ++ch) send_channel_report(farm, ch);
  printf("gwfarm: %zu devices, %zu channels, reporting to %s:%u\n", farm.devices.size(), farm.channels.size(),
         farm.layout->server_host, farm.layout->server_port);
  // Stdout is buffered in blocks when it is a pipe, so without the flush a waiting parent process
  // would not see the line while the farm runs.
  fflush(stdout);

  const uint64_t end_at = farm.start_ms + static_cast<uint64_t>(farm.opt.max_seconds) * 1000;
  uint64_t drain_until = 0;
  IdleSampler sampler;
  while (!farm.stop && !g_signalled) {
    uint64_t now = now_ms();
    if (now >= end_at) break;
    if (farm.opt.max_calls != 0 && farm.counters.ended >= farm.opt.max_calls) {
      // Set once, when the limit is first reached, so later turns do not push the deadline back.
      // The loop goes on serving until the CDR queues are empty or the 2000 ms are over.
      if (drain_until == 0) drain_until = now + kDrainMs;
      if (now >= drain_until || cdr_queues_empty(farm)) break;
    }
    uint64_t next = run_timers(farm, now);
    sample_idle(farm, sampler, now);
    // Without this a quiet farm would sleep past the sampling time.
    if (farm.opt.idle_sample_ms != 0 && sampler.next_at < next) next = sampler.next_at;
    uint64_t wait = next > now ? next - now : 0;
    if (wait > 100) wait = 100;  // the exit conditions are looked at ten times a second
    // A timeout and an interrupting signal both end here, and the loop condition then sees
    // g_signalled.
    if (poll(fds.data(), fds.size(), static_cast<int>(wait)) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) drain_socket(farm, fds[i].fd, roles[i]);
    }
  }
  char summary[512];
  format_summary(farm, summary, sizeof summary);
  printf("%s\n", summary);
  print_idle_share(farm, sampler);
  fflush(stdout);
  return 0;
}

}  // namespace gwfarm

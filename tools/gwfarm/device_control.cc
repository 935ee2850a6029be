/*
 * Handles input and state changes that concern a whole device rather than one call. Datagrams from
 * a device's report socket become CDR acknowledgements or SMS jobs, and text commands silence,
 * wake, kill or restart a device or act on one channel's call. Commands and the timed schedule go
 * through the same device functions, which change the shared Farm state and pass channel work on
 * to the call code. A restart is only begun by its command; run_device_timers must be called later
 * to finish it, and devices_next_due tells when.
 */
#include "device_control.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "channel_uas.h"
#include "reinvite.h"

namespace gwfarm {

namespace {

template <typename Fn>
void for_each_channel_of(Farm& farm, int device, Fn fn) {
  const DeviceConfig& dev = farm.layout->devices[device];
  for (int ch = dev.first_channel; ch < dev.first_channel + dev.channel_count; ++ch) fn(ch);
}

// Maps a device's own 1-based channel number to the farm-wide index, or -1 when out of range. With
// first_channel 8 and channel_count 8, channel 3 gives 10 and channel 9 gives -1.
int channel_of_device(const Farm& farm, int device, int device_channel) {
  const DeviceConfig& dev = farm.layout->devices[device];
  if (device_channel < 1 || device_channel > dev.channel_count) return -1;
  return dev.first_channel + device_channel - 1;
}

void on_sms_job(Farm& farm, int device, const SmsJob& job, uint64_t now) {
  DeviceState& dev = farm.devices[device];
  Datagram ack;
  build_sms_ack(ack, job.to);
  // The acknowledgement goes to Tenvarix's SIP port, where its relay looks
  // for it among the datagrams that are neither SIP nor reports.
  if (send_loopback(dev.fd, ack.text, ack.len, farm.server_addr)) ++farm.counters.sms_acked;
  // The job is acknowledged before its channel is looked up, so a job naming a channel outside the
  // device still gets its answer; start_sms likewise ignores a channel that isn't idle.
  int ch = channel_of_device(farm, device, job.ch);
  farm_trace(farm, "device %d SMS job %d to %s on CH-%d", device + 1, job.seq, job.to, ch + 1);
  if (ch >= 0) start_sms(farm, ch, now);
}

void report_all(Farm& farm, int device, const char* motion, int free_flag) {
  for_each_channel_of(farm, device, [&](int ch) { set_motion(farm, ch, motion, free_flag, false); });
}

bool valid_device(const Farm& farm, int device_number) {
  return device_number >= 1 && device_number <= static_cast<int>(farm.devices.size());
}

// The farm's channel that carries Tenvarix channel number `number` (index +
// 1, as in the Status view), or -1.
int channel_numbered(const Farm& farm, int number) {
  for (int ch = 0; ch < static_cast<int>(farm.channels.size()); ++ch) {
    if (channel_config(farm, ch).index + 1 == number) return ch;
  }
  return -1;
}

// "hold <n>", "resume <n>", "hangup <n>": the channel's own requests in the
// dialog of its connected call.
void dialog_command(Farm& farm, std::string_view verb, int number, char* reply, size_t size, uint64_t now) {
  const int ch = channel_numbered(farm, number);
  bool ok = false;
  if (ch >= 0 && verb == "hangup") ok = hang_up(farm, ch, now);
  if (ch >= 0 && verb != "hangup") ok = send_reinvite(farm, ch, verb == "hold", now);
  snprintf(reply, size, ch < 0 ? "error: no such channel\n" : ok ? "ok\n" : "error: no call to change\n");
}

}  // namespace

void on_report_socket_datagram(Farm& farm, int device, std::string_view text, uint64_t now) {
  DeviceState& dev = farm.devices[device];
  if (dev.silent) return;
  int ch_number = 0, seq = 0;
  // Acknowledgements are tried first and taken even while the device is down, because abort_call
  // pushes a closing CDR step as a restart begins. SMS jobs are dropped during that time.
  if (parse_cdr_ack(text, ch_number, seq)) {
    int ch = channel_of_device(farm, device, ch_number);
    if (ch >= 0) cdr_acknowledged(farm, ch, seq, now);
    return;
  }
  SmsJob job;
  if (!device_is_down(dev, now) && parse_sms_job(text, job)) on_sms_job(farm, device, job, now);
}

bool set_device_silent(Farm& farm, int device_number, bool silent) {
  if (!valid_device(farm, device_number)) return false;
  DeviceState& dev = farm.devices[device_number - 1];
  // A dead device is already silent, so asking for silence succeeds and asking for a wake fails.
  if (dev.dead) return silent;
  if (dev.silent == silent) return true;
  dev.silent = silent;
  farm_trace(farm, "device %d %s", device_number, silent ? "silent" : "awake");
  // A device that comes back tells Tenvarix where its channels stand.
  if (!silent) for_each_channel_of(farm, device_number - 1, [&](int ch) { send_channel_report(farm, ch); });
  return true;
}

bool kill_device(Farm& farm, int device_number) {
  // Goes silent before the dead mark is set, since set_device_silent changes nothing on a dead
  // device. Killing a device twice still returns true.
  if (!set_device_silent(farm, device_number, true)) return false;
  farm.devices[device_number - 1].dead = true;
  farm_trace(farm, "device %d dead", device_number);
  return true;
}

bool restart_device(Farm& farm, int device_number, uint64_t now, std::string_view cdr_state) {
  static constexpr const char* kRestartStates[] = {"Booting", "Initing", "Reset", "OFF"};
  const char* state = nullptr;
  for (const char* name : kRestartStates) {
    // Keeps the table's literal because abort_call takes a C string, and a string_view need not
    // end in NUL. The match is exact, including case.
    if (cdr_state == name) state = name;
  }
  if (!valid_device(farm, device_number) || state == nullptr) return false;
  int device = device_number - 1;
  for_each_channel_of(farm, device, [&](int ch) { abort_call(farm, ch, now, state); });
  report_all(farm, device, "reset", 0);
  // At least 1 ms, so that a restart_ms of 0 still sets an end time later than now.
  farm.devices[device].restart_until = now + (farm.opt.restart_ms > 0 ? farm.opt.restart_ms : 1);
  return true;
}

void run_device_timers(Farm& farm, uint64_t now) {
  for (size_t d = 0; d < farm.devices.size(); ++d) {
    DeviceState& dev = farm.devices[d];
    if (dev.restart_until != 0 && now >= dev.restart_until) {
      dev.restart_until = 0;
      report_all(farm, static_cast<int>(d), "idle", 1);
    }
  }
  uint64_t elapsed = now - farm.start_ms;
  for (int i = 0; i < farm.opt.schedule_count; ++i) {
    const SilentWindow& w = farm.opt.schedule[i];
    // Phase 0 waits for the window's start, 1 for its end, and 2 is finished, so each edge is
    // applied once.
    uint8_t& phase = farm.schedule_phase[i];
    if (phase == 0 && elapsed >= w.from_ms) {
      (void)(w.dead ? kill_device(farm, w.device) : set_device_silent(farm, w.device, true));
      phase = 1;
    }
    // Not an else: if the first pass comes at 2500 ms for a window of 1000 to 2000, the device
    // goes silent and wakes in the same pass.
    if (phase == 1 && elapsed >= w.to_ms) {
      (void)set_device_silent(farm, w.device, false);
      phase = 2;
    }
  }
}

uint64_t devices_next_due(const Farm& farm, uint64_t now) {
  uint64_t next = UINT64_MAX;
  for (const DeviceState& dev : farm.devices) {
    if (dev.restart_until != 0 && dev.restart_until < next) next = dev.restart_until;
  }
  for (int i = 0; i < farm.opt.schedule_count; ++i) {
    const SilentWindow& w = farm.opt.schedule[i];
    for (uint64_t at : {farm.start_ms + w.from_ms, w.dead ? UINT64_MAX : farm.start_ms + w.to_ms}) {
      // Edges at or before now are skipped, as run_device_timers is expected to have applied them.
      // With start_ms 5000 and a window of 1000 to 3000, the result at 6000 is 8000.
      if (at > now && at < next) next = at;
    }
  }
  return next;
}

void handle_control_command(Farm& farm, std::string_view command, char* reply, size_t size, uint64_t now) {
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r' || command.back() == ' ')) {
    command.remove_suffix(1);
  }
  size_t sp = command.find(' ');
  std::string_view verb = command.substr(0, sp);
  std::string_view args = sp == std::string_view::npos ? std::string_view() : command.substr(sp + 1);
  // atoi stops at the space before a restart state, so "1 Booting" gives 1. Missing or non-numeric
  // arguments give 0, which valid_device rejects.
  int device = atoi(std::string(args).c_str());
  // "restart <dev> [state]": the CDR state of the dropped calls, Reset unless named.
  const size_t state_at = args.find(' ');
  std::string_view restart_state = state_at == std::string_view::npos ? "Reset" : args.substr(state_at + 1);
  bool ok = true;
  if (verb == "stats") {
    format_summary(farm, reply, size);
    return;
  } else if (verb == "quit") {
    farm.stop = true;
  } else if (verb == "wake" && valid_device(farm, device) && farm.devices[device - 1].dead) {
    // Tested ahead of the shared silent/wake branch, where the refusal would be reported as "no
    // such device".
    snprintf(reply, size, "error: device is dead\n");
    return;
  } else if (verb == "silent" || verb == "wake") {
    ok = set_device_silent(farm, device, verb == "silent");
  } else if (verb == "kill") {
    ok = kill_device(farm, device);
  } else if (verb == "restart") {
    ok = restart_device(farm, device, now, restart_state);
  } else if (verb == "hold" || verb == "resume" || verb == "hangup") {
    dialog_command(farm, verb, device, reply, size, now);
    return;
  } else {
    snprintf(reply, size, "error: unknown command\n");
    return;
  }
  snprintf(reply, size, ok ? "ok\n" : "error: no such device\n");
}

}  // namespace gwfarm

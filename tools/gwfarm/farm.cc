/*
 * Keeps the farm's shared state and sends what its channels and devices report. farm_init must run
 * first, since it takes over the layout and sizes the records that the other functions index by
 * channel position. A change of motion is stored in the ChannelState and, unless it is only noted,
 * reported from the device's socket. CDR steps wait in a ring per channel instead: push_cdr_step
 * fills it, run_cdr_queue sends the oldest step, and an acknowledgement or too many tries removes
 * it.
 */
#include "farm.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "loopback.h"
#include "sip_text.h"

namespace gwfarm {

// Monotonic time, good only for intervals and deadlines; the wall clock for CDR reports is read
// separately in push_cdr_step.
uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool farm_init(Farm& farm, const FarmOptions& opt, std::unique_ptr<FarmLayout> layout) {
  farm.opt = opt;
  farm.layout = std::move(layout);
  const FarmLayout& l = *farm.layout;
  if (!make_loopback_addr(l.server_host, l.server_port, farm.server_addr) ||
      !make_loopback_addr(l.cdr_host, l.cdr_port, farm.cdr_addr)) {
    fprintf(stderr, "gwfarm: Tenvarix's address %s is not a 127.x.y.z address\n", l.server_host);
    return false;
  }
  farm.channels.resize(static_cast<size_t>(l.channel_count));
  farm.devices.resize(static_cast<size_t>(l.device_count));
  for (int d = 0; d < l.device_count; ++d) {
    // Counting from the whole farm keeps the ids of a partly served farm distinct: with
    // first_device 1 and device_offset 2, the first record is number 3 and gets "gw003".
    const int number = d + opt.first_device + l.device_offset;
    snprintf(farm.devices[d].cdr_id, kCdrTextMax, "gw%03d", number);
    snprintf(farm.devices[d].cimi, kCdrTextMax, "46000%010d", number);
  }
  farm.start_ms = now_ms();
  return true;
}

// `ch` is the position in this farm, which differs from the `index` inside the record once
// restrict_layout has dropped leading devices.
const ChannelConfig& channel_config(const Farm& farm, int ch) { return farm.layout->channels[ch]; }

DeviceState& channel_device(Farm& farm, int ch) { return farm.devices[channel_config(farm, ch).device]; }

// A restart ends at the very millisecond of restart_until. The send helpers below look at `silent`
// alone.
bool device_is_down(const DeviceState& dev, uint64_t now) {
  return dev.silent || (dev.restart_until != 0 && now < dev.restart_until);
}

void channel_send(Farm& farm, int ch, const Datagram& d, const sockaddr_in& to) {
  if (channel_device(farm, ch).silent) return;
  send_loopback(farm.channels[ch].fd, d.text, d.len, to);
}

void send_channel_report(Farm& farm, int ch) {
  DeviceState& dev = channel_device(farm, ch);
  if (dev.silent) return;
  const ChannelState& c = farm.channels[ch];
  Datagram report;
  // The ID uses Tenvarix's channel index, not `ch`: if only the second device of eight channels
  // each is served, channel 0 reports as 10008.
  build_report(report, kDeviceIdBase + channel_config(farm, ch).index, channel_config(farm, ch).device_channel,
               farm.opt.signal_quality, c.motion, c.free_flag, c.sms_busy);
  if (send_loopback(dev.fd, report.text, report.len, farm.server_addr)) ++farm.counters.reports;
}

namespace {

void note_motion(Farm& farm, int ch, const char* motion, int free_flag, bool sms_busy) {
  ChannelState& c = farm.channels[ch];
  // Only the pointer is stored, so `motion` must outlive its use in the channel; a string literal
  // does.
  c.motion = motion;
  c.free_flag = free_flag;
  c.sms_busy = sms_busy;
  farm_trace(farm, "CH-%d %s/%d", ch + 1, motion, free_flag);
}

}  // namespace

void set_motion(Farm& farm, int ch, const char* motion, int free_flag, bool sms_busy) {
  // The state is stored first because the report is built from it.
  note_motion(farm, ch, motion, free_flag, sms_busy);
  send_channel_report(farm, ch);
}

void set_call_step(Farm& farm, int ch, const char* motion) {
  if (farm.opt.one_report_per_call) {
    note_motion(farm, ch, motion, 0, false);
  } else {
    set_motion(farm, ch, motion, 0, false);
  }
}

void push_cdr_step(Farm& farm, int ch, const char* state, uint64_t now) {
  if (!farm.opt.send_cdr) return;
  ChannelState& c = farm.channels[ch];
  CdrQueue& q = c.cdr;
  // A full ring loses the new step, not a waiting one, and no sequence number is used up for it.
  if (q.count == kCdrQueueMax) {
    ++farm.counters.cdr_dropped;
    return;
  }
  CdrStep& step = q.steps[(q.head + q.count) % kCdrQueueMax];
  // The slot may still hold a finished step, whose try count and texts must not leak into this
  // one.
  step = CdrStep{};
  // Sequence numbers start at 1: the collector takes 0 as already applied
  // to a fresh record.
  step.seq = ++c.cdr_seq;
  step.tsec = static_cast<uint32_t>(time(nullptr));
  copy_cut(step.state, sizeof step.state, state);
  std::string_view invite = datagram_view(c.invite);
  if (invite.starts_with("INVITE ")) {
    // The request URI lies between the method and the next space; 7 is the length of "INVITE ".
    std::string_view ruri = invite.substr(7, invite.find(' ', 7) - 7);
    copy_field_value(step.omob, sizeof step.omob, uri_user(ruri));
    std::string_view from = sip_header(invite, "From", 'f');
    copy_field_value(step.iname, sizeof step.iname, display_name(from));
    copy_field_value(step.iurl, sizeof step.iurl, header_uri(from));
  }
  // Only a step entering an empty ring is due at once. Otherwise next_send_ms belongs to the step
  // at the head and must not be moved.
  if (q.count++ == 0) q.next_send_ms = now;
}

void run_cdr_queue(Farm& farm, int ch, uint64_t now) {
  CdrQueue& q = farm.channels[ch].cdr;
  DeviceState& dev = channel_device(farm, ch);
  // Sends at most one report per call; the loop goes round again only after a drop, so the
  // following step can go out immediately. With cdr_max_tries 3, a step is sent three times, one
  // cdr_retry_ms apart, and dropped when the fourth send would be due.
  while (q.count > 0 && now >= q.next_send_ms) {
    CdrStep& step = q.steps[q.head];
    if (step.tries >= farm.opt.cdr_max_tries) {
      ++farm.counters.cdr_dropped;
      q.head = (q.head + 1) % kCdrQueueMax;
      --q.count;
      continue;
    }
    q.next_send_ms = now + farm.opt.cdr_retry_ms;
    // A silent device postpones the step without counting a try, so silence alone does not get it
    // dropped.
    if (dev.silent) return;
    Datagram report;
    build_cdr_report(report, dev.cdr_id, channel_config(farm, ch).device_channel, dev.cimi, step);
    // Counted after the report is built, since that already prints tries + 1, and counted even
    // when the send fails.
    ++step.tries;
    if (send_loopback(dev.fd, report.text, report.len, farm.cdr_addr)) ++farm.counters.cdr_sent;
    return;
  }
}

void cdr_acknowledged(Farm& farm, int ch, int seq, uint64_t now) {
  CdrQueue& q = farm.channels[ch].cdr;
  if (q.count == 0 || q.steps[q.head].seq != seq) return;  // a late ack of a step already done
  ++farm.counters.cdr_acked;
  q.head = (q.head + 1) % kCdrQueueMax;
  --q.count;
  // The next step becomes due now, but leaves only when run_cdr_queue is next called.
  q.next_send_ms = now;
}

void make_unique_token(Farm& farm, char* out, size_t size) {
  // The counter alone makes tokens differ within a run; the low 16 bits of the start time help to
  // tell runs apart. The 12 hex digits fit in kTagMax.
  snprintf(out, size, "%08x%04x", ++farm.id_counter, static_cast<unsigned>(farm.start_ms & 0xffff));
}

void format_summary(const Farm& farm, char* out, size_t size) {
  const FarmCounters& c = farm.counters;
  snprintf(out, size,
           "gwfarm: invites=%llu answered=%llu failed=%llu cancelled=%llu completed=%llu ended=%llu "
           "reports=%llu polls=%llu sms_acked=%llu cdr_sent=%llu cdr_acked=%llu cdr_dropped=%llu "
           "reinvites=%llu own_reinvites=%llu stray_responses=%llu",
           static_cast<unsigned long long>(c.invites), static_cast<unsigned long long>(c.answered),
           static_cast<unsigned long long>(c.failed), static_cast<unsigned long long>(c.cancelled),
           static_cast<unsigned long long>(c.completed), static_cast<unsigned long long>(c.ended),
           static_cast<unsigned long long>(c.reports), static_cast<unsigned long long>(c.polls),
           static_cast<unsigned long long>(c.sms_acked), static_cast<unsigned long long>(c.cdr_sent),
           static_cast<unsigned long long>(c.cdr_acked), static_cast<unsigned long long>(c.cdr_dropped),
           static_cast<unsigned long long>(c.reinvites), static_cast<unsigned long long>(c.own_reinvites),
           static_cast<unsigned long long>(c.stray_responses));
}

void farm_trace(const Farm& farm, const char* fmt, ...) {
  if (!farm.opt.verbose) return;
  char line[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  fprintf(stderr, "gwfarm %6.3f %s\n", static_cast<double>(now_ms() - farm.start_ms) / 1000.0, line);
}

}  // namespace gwfarm

#include "channel_uas.h"

#include <cstdio>
#include <cstring>

#include "dialog_requests.h"
#include "loopback.h"
#include "reinvite.h"
#include "sip_text.h"

namespace gwfarm {

namespace {

// RFC 3261 §17.1.1.1: T1 = 500 ms, T2 = 4 s; a transaction gives up after 64 T1.
constexpr uint32_t kT1Ms = 500;
constexpr uint32_t kT2Ms = 4000;
constexpr uint32_t kTimeoutMs = 64 * kT1Ms;
constexpr uint32_t kSmsBusyMs = 300;  // how long a channel shows SMS/0 for a job

bool same_call(const ChannelState& c, std::string_view call_id) { return !call_id.empty() && call_id == c.call_id; }

void contact_uri(const Farm& farm, int ch, char* out, size_t size) {
  const ChannelConfig& cfg = channel_config(farm, ch);
  const char* host = farm.layout->devices[cfg.device].host;
  if (cfg.mobile_number[0] != '\0') {
    snprintf(out, size, "sip:%s@%s:%u", cfg.mobile_number, host, cfg.sip_port);
  } else {
    snprintf(out, size, "sip:%d@%s:%u", kDeviceIdBase + cfg.index, host, cfg.sip_port);
  }
}

// Answers any request of the channel with a bodiless response.
void reply_plain(Farm& farm, int ch, std::string_view request, int code, const char* reason, const sockaddr_in& to) {
  Datagram out;
  ResponseExtras extras;
  extras.to_tag = farm.channels[ch].local_tag[0] ? farm.channels[ch].local_tag : "gw";
  build_response(out, request, code, reason, extras);
  channel_send(farm, ch, out, to);
}

void start_retransmits(ChannelState& c, uint64_t now) {
  c.resend_interval_ms = kT1Ms;
  c.resend_at = now + kT1Ms;
  c.give_up_at = now + kTimeoutMs;
}

void stop_timers(ChannelState& c) { c.ring_at = c.answer_at = c.hangup_at = c.resend_at = c.give_up_at = 0; }

// Responses to the INVITE: kept so that a retransmitted INVITE (or the
// timer) can send the last one again.
void send_invite_response(Farm& farm, int ch, int code, const char* reason, bool with_sdp) {
  ChannelState& c = farm.channels[ch];
  char contact[128];
  contact_uri(farm, ch, contact, sizeof contact);
  Datagram sdp;
  datagram_clear(sdp);
  if (with_sdp) build_sdp(farm, ch, "sendrecv", sdp);
  ResponseExtras extras;
  extras.to_tag = code == 100 ? nullptr : c.local_tag;
  extras.contact_uri = (code > 100 && code < 300) ? contact : nullptr;
  extras.copy_record_route = code > 100 && code < 300;
  extras.body_type = "application/sdp";
  extras.body = datagram_view(sdp);
  extras.compact_names = farm.opt.compact_failures && code >= 300;
  build_response(c.response, datagram_view(c.invite), code, reason, extras);
  channel_send(farm, ch, c.response, c.peer);
}

void end_call(Farm& farm, int ch, uint64_t now, bool completed) {
  ChannelState& c = farm.channels[ch];
  stop_timers(c);
  clear_reinvites(c);
  c.phase = CallPhase::kIdle;
  copy_cut(c.last_call_id, kCallIdMax, c.call_id);
  ++farm.counters.ended;
  if (completed) ++farm.counters.completed;
  farm_trace(farm, "CH-%d call ended%s", ch + 1, completed ? "" : " (not completed)");
  set_call_step(farm, ch, "end");
  push_cdr_step(farm, ch, "LanEnd", now);
  push_cdr_step(farm, ch, "Ending", now);
  set_motion(farm, ch, "idle", 1, false);
}

// The share of an --answer rule naming the channel, spread evenly over its
// INVITEs like the shares below; -1 when no rule takes this INVITE.
int channel_rule_code(Farm& farm, int ch) {
  for (int r = 0; r < farm.opt.answer_rule_count; ++r) {
    const ChannelAnswer& rule = farm.opt.answer_rules[r];
    if (rule.channel != ch + 1) continue;
    farm.answer_credit[r] += rule.percent;
    if (farm.answer_credit[r] < 100) continue;
    farm.answer_credit[r] -= 100;
    return rule.code;
  }
  return -1;
}

// Picks the final answer of a new call: a channel's own --answer rule first,
// then the --busy and --fail shares, spread evenly over the calls (error
// diffusion), so a test knows exactly how many of N calls fail. 0: none.
int choose_final_code(Farm& farm, int ch) {
  const int rule_code = channel_rule_code(farm, ch);
  if (rule_code >= 0) return rule_code;
  farm.busy_credit += farm.opt.busy_percent;
  farm.fail_credit += farm.opt.fail_percent;
  if (farm.busy_credit >= 100) {
    farm.busy_credit -= 100;
    return 486;
  }
  if (farm.fail_credit >= 100) {
    farm.fail_credit -= 100;
    return 503;
  }
  return 200;
}

const char* reason_of(int code) {
  switch (code) {
    case 408:
      return "Request Timeout";
    case 480:
      return "Temporarily Unavailable";
    case 486:
      return "Busy Here";
    case 487:
      return "Request Terminated";
    case 500:
      return "Server Internal Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Server Time-out";
    case 600:
      return "Busy Everywhere";
    case 603:
      return "Decline";
    default:
      return "Failed";
  }
}

// An INVITE of the call the channel holds. RFC 3261 17.2.3: the top Via's
// branch names the transaction, so only the first INVITE's branch makes a
// retransmission; any other branch is a new transaction (a re-INVITE).
void on_invite_of_call(Farm& farm, int ch, std::string_view text, const sockaddr_in& from, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  const std::string_view branch = top_via(text).branch;
  if (!branch.empty() && branch == c.invite_branch) {
    channel_send(farm, ch, c.response, c.peer);
    return;
  }
  if (resend_served_reinvite(farm, ch, branch)) return;
  if (c.phase == CallPhase::kConnected) {
    serve_reinvite(farm, ch, text, from, now);
    return;
  }
  // 14.2: a second INVITE while the first one has no final answer yet.
  reply_plain(farm, ch, text, 500, "Server Internal Error", from);
}

void on_invite(Farm& farm, int ch, std::string_view text, const sockaddr_in& from, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  std::string_view call_id = sip_header(text, "Call-ID", 'i');
  if (call_id.empty()) return;
  if (c.phase != CallPhase::kIdle) {
    if (same_call(c, call_id)) {
      on_invite_of_call(farm, ch, text, from, now);
    } else {
      ++farm.counters.invites;
      ++farm.counters.failed;
      reply_plain(farm, ch, text, 486, "Busy Here", from);
    }
    return;
  }
  ++farm.counters.invites;
  datagram_clear(c.invite);
  datagram_append(c.invite, text);
  copy_cut(c.call_id, kCallIdMax, call_id);
  copy_cut(c.invite_branch, kBranchMax, top_via(text).branch);
  route_set_of(text, c.route_set, kRouteSetMax);
  c.local_cseq = 0;
  c.peer = from;
  make_unique_token(farm, c.local_tag, kTagMax);
  c.phase = CallPhase::kProceeding;
  c.answered = false;
  c.final_code = choose_final_code(farm, ch);
  farm_trace(farm, "CH-%d INVITE %.*s", ch + 1, static_cast<int>(call_id.size()), call_id.data());
  // Code 0 sends nothing for the INVITE; only a CANCEL ends it.
  if (c.final_code != 0) {
    c.ring_at = now + farm.opt.ring_ms;
    c.answer_at = now + (farm.opt.answer_ms > farm.opt.ring_ms ? farm.opt.answer_ms : farm.opt.ring_ms);
    send_invite_response(farm, ch, 100, "Trying", false);
  }
  set_call_step(farm, ch, "dial");
  push_cdr_step(farm, ch, "LanCallin", now);
  run_channel_timers(farm, ch, now);
}

void on_ack(Farm& farm, int ch, std::string_view text, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  if (c.phase == CallPhase::kConnected && same_call(c, sip_header(text, "Call-ID", 'i')) &&
      take_reinvite_ack(farm, ch, text)) {
    return;
  }
  if (c.phase != CallPhase::kFinalSent || !same_call(c, sip_header(text, "Call-ID", 'i'))) return;
  if (c.final_code != 200) {
    end_call(farm, ch, now, false);
    return;
  }
  stop_timers(c);
  c.phase = CallPhase::kConnected;
  if (farm.opt.call_ms > 0) c.hangup_at = now + farm.opt.call_ms;
}

// RFC 3261 12.2.2: a request inside the dialog names it by the Call-ID and
// both tags; the channel's own tag stands in To, the caller's in From.
bool names_dialog(const ChannelState& c, std::string_view request) {
  const std::string_view caller_tag = header_tag(sip_header(datagram_view(c.invite), "From", 'f'));
  return header_tag(sip_header(request, "To", 't')) == c.local_tag &&
         header_tag(sip_header(request, "From", 'f')) == caller_tag;
}

void on_bye(Farm& farm, int ch, std::string_view text, const sockaddr_in& from, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  std::string_view call_id = sip_header(text, "Call-ID", 'i');
  bool live = c.phase == CallPhase::kFinalSent || c.phase == CallPhase::kConnected || c.phase == CallPhase::kByeSent;
  if (live && same_call(c, call_id) && !names_dialog(c, text)) {
    reply_plain(farm, ch, text, 481, "Call/Transaction Does Not Exist", from);
  } else if (live && same_call(c, call_id)) {
    reply_plain(farm, ch, text, 200, "OK", from);
    end_call(farm, ch, now, c.answered);
  } else if (!call_id.empty() && call_id == c.last_call_id) {
    reply_plain(farm, ch, text, 200, "OK", from);
  } else {
    reply_plain(farm, ch, text, 481, "Call/Transaction Does Not Exist", from);
  }
}

void on_cancel(Farm& farm, int ch, std::string_view text, const sockaddr_in& from, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  if (c.phase == CallPhase::kIdle || !same_call(c, sip_header(text, "Call-ID", 'i'))) {
    reply_plain(farm, ch, text, 481, "Call/Transaction Does Not Exist", from);
    return;
  }
  // RFC 3261 §9.2: the CANCEL gets 200 in any case; only a pending INVITE
  // is ended by it, with 487.
  reply_plain(farm, ch, text, 200, "OK", from);
  if (c.phase != CallPhase::kProceeding) return;
  stop_timers(c);
  ++farm.counters.cancelled;
  c.final_code = 487;
  c.phase = CallPhase::kFinalSent;
  send_invite_response(farm, ch, 487, "Request Terminated", false);
  start_retransmits(c, now);
}

// Tenvarix's poller asks in a MESSAGE body; the answer is a "200 OK" and a
// report of the channel asked about, from the report socket.
void on_message(Farm& farm, int ch, std::string_view text, const sockaddr_in& from) {
  reply_plain(farm, ch, text, 200, "OK", from);
  int id = poll_question_id(sip_body(text));
  if (id < 0) return;
  ++farm.counters.polls;
  const ChannelConfig& cfg = channel_config(farm, ch);
  const DeviceConfig& dev = farm.layout->devices[cfg.device];
  // The question names a Tenvarix channel index; a farm serving only some
  // devices (--serve) holds its channels from index cfg.index - ch on.
  int asked = id - kDeviceIdBase - (cfg.index - ch);
  bool on_device = asked >= dev.first_channel && asked < dev.first_channel + dev.channel_count;
  send_channel_report(farm, on_device ? asked : ch);
}

// Like a real stack, the channel takes a response only when its top Via is
// the one the channel wrote on its own request (RFC 3261 17.1.3, 18.1.2); any
// other is dropped and counted.
void on_response(Farm& farm, int ch, std::string_view text) {
  ChannelState& c = farm.channels[ch];
  if (on_reinvite_response(farm, ch, text)) return;
  if (c.phase == CallPhase::kByeSent && is_own_response(farm, ch, text, c.bye_branch)) {
    if (sip_status(text) >= 200 && sip_cseq_method(text) == "BYE") end_call(farm, ch, now_ms(), true);
    return;
  }
  ++farm.counters.stray_responses;
  farm_trace(farm, "CH-%d response dropped: its top Via is not the channel's", ch + 1);
}

void send_bye(Farm& farm, int ch, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  if (!dialog_next_hop(farm, ch, c.bye_to)) {
    farm_trace(farm, "CH-%d BYE: the dialog has no loopback next hop", ch + 1);
    return;
  }
  build_own_request(farm, ch, "BYE", ++c.local_cseq, {}, c.bye_branch, nullptr, c.bye);
  c.phase = CallPhase::kByeSent;
  stop_timers(c);
  clear_reinvites(c);
  start_retransmits(c, now);
  farm_trace(farm, "CH-%d BYE", ch + 1);
  channel_send(farm, ch, c.bye, c.bye_to);
}

void answer_now(Farm& farm, int ch, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  c.answer_at = 0;
  c.phase = CallPhase::kFinalSent;
  start_retransmits(c, now);
  if (c.final_code == 200) {
    c.answered = true;
    ++farm.counters.answered;
    send_invite_response(farm, ch, 200, "OK", true);
    set_call_step(farm, ch, "listen");
    push_cdr_step(farm, ch, "LanListen", now);
  } else {
    ++farm.counters.failed;
    send_invite_response(farm, ch, c.final_code, reason_of(c.final_code), false);
  }
}

bool due(uint64_t at, uint64_t now) { return at != 0 && now >= at; }

void retransmit(Farm& farm, int ch, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  if (due(c.give_up_at, now)) {
    end_call(farm, ch, now, false);
    return;
  }
  channel_send(farm, ch, c.phase == CallPhase::kByeSent ? c.bye : c.response,
               c.phase == CallPhase::kByeSent ? c.bye_to : c.peer);
  c.resend_interval_ms = c.resend_interval_ms * 2 > kT2Ms ? kT2Ms : c.resend_interval_ms * 2;
  c.resend_at = now + c.resend_interval_ms;
}

}  // namespace

void on_channel_datagram(Farm& farm, int ch, std::string_view text, const sockaddr_in& from, uint64_t now) {
  if (device_is_down(channel_device(farm, ch), now)) return;
  if (text.starts_with("SIP/2.0 ")) {
    on_response(farm, ch, text);
    return;
  }
  std::string_view method = sip_method(text);
  if (method == "INVITE") {
    on_invite(farm, ch, text, from, now);
  } else if (method == "ACK") {
    on_ack(farm, ch, text, now);
  } else if (method == "BYE") {
    on_bye(farm, ch, text, from, now);
  } else if (method == "CANCEL") {
    on_cancel(farm, ch, text, from, now);
  } else if (method == "MESSAGE") {
    on_message(farm, ch, text, from);
  } else if (method == "OPTIONS" || method == "INFO") {
    reply_plain(farm, ch, text, 200, "OK", from);
  } else if (!method.empty()) {
    reply_plain(farm, ch, text, 501, "Not Implemented", from);
  }
}

void run_channel_timers(Farm& farm, int ch, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  if (c.phase == CallPhase::kProceeding && due(c.ring_at, now)) {
    c.ring_at = 0;
    send_invite_response(farm, ch, 180, "Ringing", false);
    set_call_step(farm, ch, "ring");
  }
  if (c.phase == CallPhase::kProceeding && due(c.answer_at, now)) answer_now(farm, ch, now);
  if ((c.phase == CallPhase::kFinalSent || c.phase == CallPhase::kByeSent) &&
      (due(c.resend_at, now) || due(c.give_up_at, now))) {
    retransmit(farm, ch, now);
  }
  if (c.phase == CallPhase::kConnected && due(c.hangup_at, now)) send_bye(farm, ch, now);
  run_reinvite_timers(farm, ch, now);
  if (c.phase == CallPhase::kSms && due(c.sms_until, now)) {
    c.sms_until = 0;
    c.phase = CallPhase::kIdle;
    set_motion(farm, ch, "idle", 1, false);
  }
  run_cdr_queue(farm, ch, now);
}

uint64_t channel_next_due(const Farm& farm, int ch) {
  const ChannelState& c = farm.channels[ch];
  uint64_t next = UINT64_MAX;
  for (uint64_t at : {c.ring_at, c.answer_at, c.hangup_at, c.resend_at, c.give_up_at, c.sms_until}) {
    if (at != 0 && at < next) next = at;
  }
  if (c.cdr.count > 0 && c.cdr.next_send_ms < next) next = c.cdr.next_send_ms;
  const uint64_t dialog = reinvite_next_due(c);
  return dialog < next ? dialog : next;
}

void abort_call(Farm& farm, int ch, uint64_t now, const char* cdr_state) {
  ChannelState& c = farm.channels[ch];
  if (c.phase == CallPhase::kIdle) return;
  bool was_call = c.phase != CallPhase::kSms;
  stop_timers(c);
  clear_reinvites(c);
  c.sms_until = 0;
  c.phase = CallPhase::kIdle;
  copy_cut(c.last_call_id, kCallIdMax, c.call_id);
  if (!was_call) return;
  ++farm.counters.ended;
  // A device that boots closes the open call in the collector's table.
  push_cdr_step(farm, ch, cdr_state, now);
}

bool hang_up(Farm& farm, int ch, uint64_t now) {
  if (farm.channels[ch].phase != CallPhase::kConnected) return false;
  send_bye(farm, ch, now);
  return farm.channels[ch].phase == CallPhase::kByeSent;
}

void start_sms(Farm& farm, int ch, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  if (c.phase != CallPhase::kIdle) return;
  c.phase = CallPhase::kSms;
  c.sms_until = now + kSmsBusyMs;
  set_motion(farm, ch, "sms", 0, true);
}

}  // namespace gwfarm

/*
 * Handles INVITEs sent inside an established call, in both directions. Each channel keeps one
 * DialogInvite for the other side's request (served_reinvite) and one for its own (sent_reinvite),
 * holding the message to resend, its destination and its timers. serve_reinvite and send_reinvite
 * start an exchange, and an ACK or a final response ends it. Until then run_reinvite_timers
 * resends or gives up, and reinvite_next_due tells when it must next run.
 */
#include "reinvite.h"

#include <cstdio>

#include "dialog_requests.h"
#include "sip_text.h"

namespace gwfarm {

namespace {

constexpr uint32_t kT1Ms = 500;
constexpr uint32_t kT2Ms = 4000;
// 64 * 500 gives 32000 ms, counted from the first sending.
constexpr uint32_t kTimeoutMs = 64 * kT1Ms;

void start_timers(DialogInvite& t, uint64_t now) {
  t.interval_ms = kT1Ms;
  t.resend_at = now + kT1Ms;
  t.give_up_at = now + kTimeoutMs;
}

// Leaves branch and message in place on purpose, so that a late repeat from the other side can
// still be recognised and answered.
void stop(DialogInvite& t) {
  t.pending = false;
  t.resend_at = t.give_up_at = 0;
}

// A time of 0 means that the timer is off, not that it is overdue.
bool due(uint64_t at, uint64_t now) { return at != 0 && now >= at; }

void contact_of(const Farm& farm, int ch, char* out, size_t size) {
  const ChannelConfig& cfg = channel_config(farm, ch);
  snprintf(out, size, "sip:%s@%s:%u", cfg.mobile_number[0] != '\0' ? cfg.mobile_number : "gw",
           farm.layout->devices[cfg.device].host, cfg.sip_port);
}

// The 2xx ACK is a transaction of its own (RFC 3261 13.2.2.4): a new branch,
// the re-INVITE's CSeq number, through the dialog's route.
void acknowledge(Farm& farm, int ch) {
  ChannelState& c = farm.channels[ch];
  Datagram ack;
  // A local buffer, because overwriting the stored branch would stop repeated responses from
  // matching the re-INVITE.
  char branch[kBranchMax];
  build_own_request(farm, ch, "ACK", c.sent_reinvite.cseq, {}, branch, nullptr, ack);
  channel_send(farm, ch, ack, c.sent_reinvite.to);
}

}  // namespace

// Expects a new request. A repeat belongs to resend_served_reinvite; here it would be counted
// again and restart the timers.
void serve_reinvite(Farm& farm, int ch, std::string_view text, const sockaddr_in& from, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  if (c.sent_reinvite.pending) {
    // RFC 3261 14.2: an INVITE while our own is in progress.
    Datagram out;
    ResponseExtras extras;
    extras.to_tag = c.local_tag;
    build_response(out, text, 491, "Request Pending", extras);
    channel_send(farm, ch, out, from);
    return;
  }
  DialogInvite& t = c.served_reinvite;
  copy_cut(t.branch, kBranchMax, top_via(text).branch);
  t.cseq = sip_cseq_number(text);
  t.to = from;
  Datagram sdp;
  build_sdp(farm, ch, answer_direction(sip_body(text)), sdp);
  char contact[128];
  contact_of(farm, ch, contact, sizeof contact);
  ResponseExtras extras;
  extras.to_tag = c.local_tag;
  extras.contact_uri = contact;
  extras.body_type = "application/sdp";
  // extras only points at sdp and contact, so both must live until build_response has returned.
  extras.body = datagram_view(sdp);
  build_response(t.message, text, 200, "OK", extras);
  t.pending = true;
  start_timers(t, now);
  ++farm.counters.reinvites;
  farm_trace(farm, "CH-%d re-INVITE answered", ch + 1);
  channel_send(farm, ch, t.message, t.to);
}

bool resend_served_reinvite(Farm& farm, int ch, std::string_view branch) {
  ChannelState& c = farm.channels[ch];
  // A cleared channel stores an empty branch, so an empty one must not count as a match. pending
  // is not tested: a repeat that arrives after the ACK still gets the stored answer.
  if (branch.empty() || branch != c.served_reinvite.branch) return false;
  channel_send(farm, ch, c.served_reinvite.message, c.served_reinvite.to);
  return true;
}

bool take_reinvite_ack(Farm& farm, int ch, std::string_view ack) {
  DialogInvite& t = farm.channels[ch].served_reinvite;
  // The ACK of a 2xx carries a new branch, so the CSeq number is what ties it to the re-INVITE.
  if (!t.pending || sip_cseq_number(ack) != t.cseq) return false;
  stop(t);
  return true;
}

bool send_reinvite(Farm& farm, int ch, bool hold, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  // One exchange at a time: a re-INVITE in either direction blocks a new one until it is finished
  // or given up.
  if (c.phase != CallPhase::kConnected || c.sent_reinvite.pending || c.served_reinvite.pending) return false;
  DialogInvite& t = c.sent_reinvite;
  if (!dialog_next_hop(farm, ch, t.to)) return false;
  Datagram sdp;
  build_sdp(farm, ch, hold ? "sendonly" : "sendrecv", sdp);
  // Taken only once the next hop is known, so a refused attempt uses up no CSeq number.
  t.cseq = ++c.local_cseq;
  build_own_request(farm, ch, "INVITE", t.cseq, datagram_view(sdp), t.branch, nullptr, t.message);
  t.pending = true;
  start_timers(t, now);
  farm_trace(farm, "CH-%d re-INVITE (%s)", ch + 1, hold ? "hold" : "resume");
  channel_send(farm, ch, t.message, t.to);
  return true;
}

bool on_reinvite_response(Farm& farm, int ch, std::string_view text) {
  ChannelState& c = farm.channels[ch];
  DialogInvite& t = c.sent_reinvite;
  if (!is_own_response(farm, ch, text, t.branch) || sip_cseq_method(text) != "INVITE") return false;
  const int code = sip_status(text);
  if (code < 200) {
    // give_up_at keeps running, so an exchange that gets no final answer still ends after 32
    // seconds.
    t.resend_at = 0;  // a provisional answer ends the resending (Timer A)
    return true;
  }
  if (code < 300) {
    // A 2xx resent by the other side is acknowledged again.
    acknowledge(farm, ch);
    // Only the first 2xx finds pending set; repeats are acknowledged but not counted.
    if (t.pending) ++farm.counters.own_reinvites;
  } else if (t.pending) {
    // The ACK of a failure stays in the INVITE's transaction (17.1.1.3).
    Datagram ack;
    char branch[kBranchMax];
    build_own_request(farm, ch, "ACK", t.cseq, {}, branch, t.branch, ack);
    channel_send(farm, ch, ack, t.to);
  }
  t.resend_at = t.give_up_at = 0;
  t.pending = false;
  return true;
}

void run_reinvite_timers(Farm& farm, int ch, uint64_t now) {
  ChannelState& c = farm.channels[ch];
  for (DialogInvite* t : {&c.served_reinvite, &c.sent_reinvite}) {
    if (!t->pending) continue;
    // Tested before resending, so nothing more is sent once the time is up.
    if (due(t->give_up_at, now)) {
      stop(*t);
      farm_trace(farm, "CH-%d re-INVITE given up", ch + 1);
      continue;
    }
    if (!due(t->resend_at, now)) continue;
    channel_send(farm, ch, t->message, t->to);
    // A 2xx is resent at most every T2; an INVITE's Timer A keeps doubling.
    const bool served = t == &c.served_reinvite;
    // The 200 goes out again after 500, 1000, 2000 and then every 4000 ms; our own INVITE after
    // 500, 1000, 2000, 4000, 8000 and 16000 ms.
    t->interval_ms = served && t->interval_ms * 2 > kT2Ms ? kT2Ms : t->interval_ms * 2;
    t->resend_at = now + t->interval_ms;
  }
}

// UINT64_MAX means nothing is waiting, so a caller can take the minimum without a special case.
uint64_t reinvite_next_due(const ChannelState& c) {
  uint64_t next = UINT64_MAX;
  for (const DialogInvite* t : {&c.served_reinvite, &c.sent_reinvite}) {
    if (!t->pending) continue;
    for (uint64_t at : {t->resend_at, t->give_up_at}) {
      if (at != 0 && at < next) next = at;
    }
  }
  return next;
}

void clear_reinvites(ChannelState& c) {
  stop(c.served_reinvite);
  stop(c.sent_reinvite);
  // Unlike stop alone, this also makes late repeats from the old call match nothing on this
  // channel.
  c.served_reinvite.branch[0] = '\0';
  c.sent_reinvite.branch[0] = '\0';
}

}  // namespace gwfarm

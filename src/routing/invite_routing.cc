#include "routing/invite_routing.h"

#include <atomic>
#include <cstring>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "common/views.h"
#include "policy/channel_groups.h"
#include "routing/call_events.h"
#include "routing/dialog_route.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/invite_refusal.h"
#include "routing/relay_rewrite.h"
#include "sipmsg/header_values.h"
#include "sipmsg/hex_id.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/sip_message.h"

namespace tenvarix::routing {
namespace {

// Only the SIP server thread searches; the atomic keeps tests that drive the
// handlers from their own thread free of data races.
std::atomic<int32_t> g_rr_position{-1};

// The status code that answers an INVITE when every voice channel is busy.
int all_busy_code(int32_t status) {
  switch (status) {
    case 302:
    case 404:
    case 486:
    case 503:
    case sipmsg::kCustomStatusCode:
      return status;
    default:
      return 600;
  }
}

}  // namespace

int32_t rr_position() { return g_rr_position.load(std::memory_order_relaxed); }

void set_rr_position(int32_t position) { g_rr_position.store(position, std::memory_order_relaxed); }

namespace {

// The round-robin search over all voice channels from the shared position,
// passing over the set's channels (at most one full round); -1 when none
// qualifies.
int next_channel_passing_over(const std::bitset<channels::kMaxChannels>* passed_over, int count) {
  int32_t position = g_rr_position.load(std::memory_order_relaxed);
  int found = channels::next_idle_voice_channel(position, count);
  for (int round = 1;
       passed_over != nullptr && found >= 0 && passed_over->test(static_cast<size_t>(found)) && round < count;
       ++round) {
    found = channels::next_idle_voice_channel(position, count);
  }
  g_rr_position.store(position, std::memory_order_relaxed);
  if (found >= 0 && passed_over != nullptr && passed_over->test(static_cast<size_t>(found))) return -1;
  return found;
}

// The groups of the route the called number matches, in their order; a
// number of no route goes to the search over all voice channels.
int choose_channel(const char* invite, const std::bitset<channels::kMaxChannels>* passed_over) {
  const int count = channels::channel_count();
  if (count <= 0) return -1;
  const int found = policy::select_routed_channel(invite, count, passed_over);
  return found == policy::kNoRoute ? next_channel_passing_over(passed_over, count) : found;
}

void take_channel(int index, const char* call_id, const char* branch, const common::SockAddr& sender,
                  const char* invite) {
  channels::set_channel_state(index, "INVITE/2");
  channels::record_call(index, call_id, branch, sender);
  note_pbx_target(index, invite);
  call_events_call_placed(index);
}

}  // namespace

int select_channel(const char* call_id, const common::SockAddr& sender, const char* invite) {
  const int found = choose_channel(invite, nullptr);
  if (found < 0) return -1;
  char branch[channels::kBranchSize];
  sipmsg::new_branch(branch, sizeof branch);
  take_channel(found, call_id, branch, sender, invite);
  return found;
}

int select_channel_passing_over(const char* call_id, const common::SockAddr& sender, const char* invite,
                                const std::bitset<channels::kMaxChannels>& passed_over, const char* branch) {
  const int found = choose_channel(invite, &passed_over);
  if (found >= 0) take_channel(found, call_id, branch, sender, invite);
  return found;
}

void show_call_on_channel(int index, const char* sender_text) {
  common::status_set_cell(index, common::StatusColumn::kRemote, sender_text);
  channels::log_channel_row(index);
}

bool all_busy_response(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const channels::SiteConfig& site = channels::site_config();
  const int code = all_busy_code(site.all_busy_status);
  common::metrics_count(common::Counter::kAllBusy);
  sipmsg::SipMessage message;
  message.set_contact_host(site.uri_host_ex);
  if (code == 302) {
    // The 302's Contact carries the INVITE's user at the overflow destination.
    message.set_contact_host(site.redirect_contact);
    message.set_max_forwards(site.redirect_max_forwards);
  } else if (code == sipmsg::kCustomStatusCode) {
    message.set_custom_status(site.all_busy_text);
  }
  return build_reply(reply, message, code, text, sender);
}

void send_trying(SipReply& reply, const char* text, const common::SockAddr& sender) {
  if (!answer_request(reply, 100, text, sender)) return;
  (void)channels::sip_send(reply.text, std::strlen(reply.text), reply.to);
}

namespace {

// A call's INVITE: back to the channel that holds its Call-ID, else to the
// next idle voice channel, else the all-busy answer.
bool route_call(SipReply& reply, const char* text, const char* call_id, const common::SockAddr& sender) {
  const bool trying_first = channels::site_config().trying_first;
  // A loop or a too long route ends here, before any channel is taken.
  const HopCheck hops = check_max_forwards(reply, text, sender);
  if (hops != HopCheck::kForward) return hops == HopCheck::kAnswered;
  const int known = channels::find_channel_by_call_id(call_id);
  if (known >= 0) {
    // A retransmission or a re-INVITE: same channel, no new state. The
    // branch follows the transaction: a retransmission keeps it, a
    // re-INVITE gets its own.
    if (trying_first) send_trying(reply, text, sender);
    if (relay_request_in_call(reply, known, text, sender)) return true;
    return refuse_invite(reply, check_invite_forwardable(text, sender), text, sender);
  }

  // Checked before a channel is taken: one that cannot be forwarded would
  // hold its channel until the poller frees it, and the PBX would wait.
  const InviteVerdict verdict = check_invite_forwardable(text, sender);
  if (verdict != InviteVerdict::kForwardable) return refuse_invite(reply, verdict, text, sender);
  const int index = select_channel(call_id, sender, text);
  if (index < 0) return all_busy_response(reply, text, sender);
  if (trying_first) send_trying(reply, text, sender);
  if (!channels::channel_device_addr(index, reply.to)) return false;
  // Checked for room as it came: a Request-URI that the device's address
  // makes too long leaves as it came rather than not at all.
  char targeted[kReplySize];
  const char* towards = target_device(index, text, targeted, sizeof targeted);
  const auto forward = [&](const char* request) {
    return rewrite_for_forwarding(channels::ForwardDirection::kTowardsDevice, request, sender, reply.text,
                                  sizeof reply.text, reply.to);
  };
  if (!forward(towards) && (towards == text || !forward(text))) {
    return false;
  }
  common::metrics_count(common::Counter::kInvitesRouted);
  call_events_relayed(
      {.index = index, .direction = channels::ForwardDirection::kTowardsDevice, .text = text, .response = false});

  char sender_text[sipmsg::kIpPortTextSize];
  sipmsg::sockaddr_text(sender_text, sizeof sender_text, sender);
  common::log_event(" %s -> CH-%d", sender_text, index + 1);
  show_call_on_channel(index, sender_text);
  (void)call_events_call_routed(
      {.index = index, .call_id = call_id, .invite = text, .pbx = sender, .taken_by = nullptr});
  return true;
}

}  // namespace

InviteOutcome handle_invite(SipReply& reply, const char* text, const common::SockAddr& sender) {
  char call_id[channels::kCallIdSize];
  if (sipmsg::call_id_value(call_id, channels::kCallIdSize - 1, text) == 0) return {};
  if (channels::is_sms_pbx(sender)) {
    // Not a call: a request for an SMS notification, always declined.
    return {.send = answer_request(reply, 486, text, sender), .sms_job = true};
  }
  return {.send = route_call(reply, text, call_id, sender)};
}

}  // namespace tenvarix::routing

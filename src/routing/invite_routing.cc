#include "routing/invite_routing.h"

#include <atomic>
#include <cstring>

#include "common/bounded_copy.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "common/views.h"
#include "routing/channel_table.h"
#include "routing/sip_socket.h"
#include "routing/site_config.h"
#include "sipmsg/header_values.h"
#include "sipmsg/hex_id.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/sip_message.h"
#include "sms/sms_relay.h"

namespace tenvarix::routing {
namespace {

constexpr int kRemoteColumn = 7;  // "remote" of the Status view
constexpr size_t kWorkSize = 2048;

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

int select_channel(const char* call_id, const common::SockAddr& sender) {
  const int count = channel_count();
  if (count <= 0) return -1;
  int32_t position = g_rr_position.load(std::memory_order_relaxed);
  const int found = next_idle_voice_channel(position, count);
  g_rr_position.store(position, std::memory_order_relaxed);
  if (found < 0) return -1;
  set_channel_state(found, "INVITE/2");
  common::metrics_count(common::Counter::kInvitesRouted);
  char branch[kBranchSize];
  sipmsg::new_branch(branch, sizeof branch);
  record_call(found, call_id, branch, sender);
  return found;
}

bool all_busy_response(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const SiteConfig& site = site_config();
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
  (void)sip_send(reply.text, std::strlen(reply.text), reply.to);
}

bool rewrite_for_forwarding(int index, int direction, const char* text, char* out,
                            size_t out_size) {
  if (out == nullptr || out_size == 0) return false;
  const SiteConfig& site = site_config();
  char branch[kBranchSize];
  channel_copy_branch(index, branch, sizeof branch);
  char work[kWorkSize];
  const int rewritten = direction == kTowardsDevice
                            ? sipmsg::add_via(work, sizeof work, text, site.uri_host_ql, branch)
                            : sipmsg::remove_line_with(work, sizeof work, text, branch);
  // A text the rewrite refuses (no "SIP/2.0", no Via, or too long) is not
  // sent at all: an unchanged copy would bypass the system on the way back.
  if (rewritten == 0) {
    out[0] = '\0';
    return false;
  }
  if (site.replace_contact) {
    const char* host = direction == kTowardsDevice ? site.uri_host_ql : site.uri_host_ex;
    return sipmsg::replace_contact_host(out, out_size, work, host) != 0;
  }
  if (std::strlen(work) >= out_size) {
    out[0] = '\0';
    return false;
  }
  common::str_copy(out, out_size, work);
  return true;
}

int forward_in_call(SipReply& reply, int index, const char* text, const common::SockAddr& sender) {
  const int direction = forward_target(index, sender, reply.to);
  if (direction == 0) return 0;
  if (!rewrite_for_forwarding(index, direction, text, reply.text, sizeof reply.text)) return 0;
  return direction;
}

bool handle_invite(SipReply& reply, const char* text, const common::SockAddr& sender) {
  char call_id[kCallIdSize];
  if (sipmsg::call_id_value(call_id, kCallIdSize - 1, text) == 0) return false;

  if (is_sms_pbx(sender)) {
    // Not a call: a request for an SMS notification, always declined.
    (void)sms::queue_sms_job(text);
    return answer_request(reply, 486, text, sender);
  }

  const bool trying_first = site_config().trying_first;
  const int known = find_channel_by_call_id(call_id);
  if (known >= 0) {
    // A retransmission or a re-INVITE: same channel, same branch, no new state.
    if (trying_first) send_trying(reply, text, sender);
    return forward_in_call(reply, known, text, sender) != 0;
  }

  const int index = select_channel(call_id, sender);
  if (index < 0) return all_busy_response(reply, text, sender);
  if (trying_first) send_trying(reply, text, sender);
  if (!rewrite_for_forwarding(index, kTowardsDevice, text, reply.text, sizeof reply.text)) {
    return false;
  }
  if (!channel_device_addr(index, reply.to)) return false;

  char sender_text[sipmsg::kIpPortTextSize];
  sipmsg::sockaddr_text(sender_text, sizeof sender_text, sender);
  common::log_event(" %s -> CH-%d", sender_text, index + 1);
  common::view_set_cell(common::ViewId::kStatus, index, kRemoteColumn, sender_text);
  log_channel_row(index);
  return true;
}

}  // namespace tenvarix::routing

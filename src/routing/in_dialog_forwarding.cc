#include "routing/in_dialog_forwarding.h"

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/event_log.h"
#include "routing/call_events.h"
#include "routing/callless_request.h"
#include "routing/dialog_route.h"
#include "routing/relay_rewrite.h"
#include "sipmsg/header_values.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/relay_branch.h"
#include "sipmsg/text_search.h"

namespace tenvarix::routing {
namespace {

// The channel holding the text's Call-ID; -1 without a Call-ID or a channel.
int channel_of_call(const char* text) {
  char call_id[channels::kCallIdSize];
  if (sipmsg::call_id_value(call_id, channels::kCallIdSize - 1, text) == 0) return -1;
  return channels::find_channel_by_call_id(call_id);
}

void log_end_of_call(const char* method, int index, channels::ForwardDirection direction,
                     const common::SockAddr& sender) {
  if (direction == channels::ForwardDirection::kTowardsCaller) {
    common::log_event(" CH-%d %s", index + 1, method);
    return;
  }
  char sender_text[sipmsg::kIpPortTextSize];
  common::log_event(" %s %s at CH-%d", sipmsg::sockaddr_text(sender_text, sizeof sender_text, sender), method,
                    index + 1);
}

// The request rewritten for reply.to under the branch of its transaction:
// the one a feature names when it moved the transaction (call_events.h). The
// system's own Route comes off first, and a request from the device is
// given back the PBX side's target (dialog_route.h).
bool relay_request(SipReply& reply, int index, channels::ForwardDirection direction, const char* text,
                   const common::SockAddr& sender) {
  char routed[kReplySize];
  const char* request = route_in_dialog(index, direction, text, routed, sizeof routed, reply.to);
  if (request == nullptr) return false;
  char branch[sipmsg::kRelayBranchSize];
  const bool towards_device = direction == channels::ForwardDirection::kTowardsDevice;
  const bool moved = towards_device && call_events_request_branch(text, sender, branch, sizeof branch);
  if (!rewrite_for_attempt(direction, request, sender, moved ? branch : nullptr, reply.text, sizeof reply.text,
                           reply.to)) {
    return false;
  }
  if (towards_device) {
    note_pbx_target(index, text);
  } else {
    note_device_target(index, text);
  }
  return true;
}

}  // namespace

bool handle_response(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const int index = channel_of_call(text);
  const ResponseVerdict verdict =
      call_events_response({.reply = reply, .text = text, .sender = sender, .index = index});
  if (verdict != ResponseVerdict::kPass)
    return verdict == ResponseVerdict::kSend || verdict == ResponseVerdict::kRelayed;
  if (index < 0) return false;
  if (channels::site_config().trying_first && sipmsg::text_prefix_len(text, "SIP/2.0 100 Trying") != 0) {
    return false;
  }
  const channels::ForwardDirection direction = forward_in_call(reply, index, text, sender);
  if (direction == channels::ForwardDirection::kNone) return false;
  call_events_relayed({.index = index, .direction = direction, .text = text, .response = true});
  return true;
}

bool handle_in_dialog_request(SipReply& reply, const char* text, const common::SockAddr& sender) {
  const int index = channel_of_call(text);
  if (index < 0) return answer_callless_request(reply, text, sender);
  const HopCheck hops = check_max_forwards(reply, text, sender);
  if (hops != HopCheck::kForward) return hops == HopCheck::kAnswered;
  const channels::ForwardDirection direction = channels::forward_target(index, sender, reply.to);
  if (direction == channels::ForwardDirection::kNone) return false;
  if (sipmsg::text_prefix_len(text, "CANCEL") != 0) log_end_of_call("CANCEL", index, direction, sender);
  if (sipmsg::text_prefix_len(text, "BYE") != 0) log_end_of_call("BYE", index, direction, sender);
  if (!relay_request(reply, index, direction, text, sender)) return false;
  call_events_relayed({.index = index, .direction = direction, .text = text, .response = false});
  return true;
}

bool relay_request_in_call(SipReply& reply, int index, const char* text, const common::SockAddr& sender) {
  const channels::ForwardDirection direction = channels::forward_target(index, sender, reply.to);
  if (direction == channels::ForwardDirection::kNone || !relay_request(reply, index, direction, text, sender)) {
    return false;
  }
  // A re-INVITE raises its side's CSeq and refreshes its target: a BYE the
  // system sends in the dialog must come after it.
  call_events_relayed({.index = index, .direction = direction, .text = text, .response = false});
  return true;
}

}  // namespace tenvarix::routing

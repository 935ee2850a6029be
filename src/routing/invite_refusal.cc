#include "routing/invite_refusal.h"

#include "channels/site_config.h"
#include "common/metrics.h"
#include "routing/dialog_route.h"
#include "routing/refusal_log.h"
#include "sipmsg/header_values.h"
#include "sipmsg/hex_id.h"
#include "sipmsg/relay_branch.h"
#include "sipmsg/relay_request.h"
#include "sipmsg/route_header.h"
#include "sipmsg/sip_message.h"

namespace tenvarix::routing {
namespace {

// As long as every relay branch, so that the check measures the rewrite
// that the INVITE will get.
constexpr char kStandInBranch[] = "z9hG4bK-0000000000000000";
static_assert(sizeof kStandInBranch == sipmsg::kRelayBranchSize);

constexpr int kMalformedCode = 400;
constexpr int kTooLargeCode = 513;

// SIP server thread only.
common::RateWindow g_log_lines;

}  // namespace

InviteVerdict check_invite_forwardable(const char* text, const common::SockAddr& sender) {
  const channels::SiteConfig& site = channels::site_config();
  char with_via[sipmsg::kViaMessageSize];
  switch (sipmsg::add_via_result(with_via, sizeof with_via, text, site.uri_host_ql, kStandInBranch, sender)) {
    case sipmsg::ViaResult::kAdded:
      break;
    case sipmsg::ViaResult::kMalformed:
      return InviteVerdict::kMalformed;
    case sipmsg::ViaResult::kTooLarge:
      return InviteVerdict::kTooLarge;
  }
  // The steps of the rewrite in its order: the system's Record-Route, then
  // the Contact host.
  const char* rewritten = with_via;
  char routed[kReplySize];
  if (wants_own_record_route(text)) {
    if (sipmsg::add_record_route(routed, sizeof routed, with_via, site.uri_host_ql) == 0) {
      return InviteVerdict::kTooLarge;
    }
    rewritten = routed;
  }
  if (!site.replace_contact) return InviteVerdict::kForwardable;
  char replaced[kReplySize];
  return sipmsg::replace_contact_host(replaced, sizeof replaced, rewritten, site.uri_host_ql) != 0
             ? InviteVerdict::kForwardable
             : InviteVerdict::kTooLarge;
}

bool refuse_invite(SipReply& reply, InviteVerdict verdict, const char* text, const common::SockAddr& sender) {
  if (verdict == InviteVerdict::kForwardable) return false;
  const bool too_large = verdict == InviteVerdict::kTooLarge;
  const int code = too_large ? kTooLargeCode : kMalformedCode;
  common::metrics_count(too_large ? common::Counter::kInvitesTooLarge : common::Counter::kInvitesMalformed);
  log_refusal(g_log_lines, sender, "INVITE", code);
  return answer_request(reply, code, text, sender);
}

}  // namespace tenvarix::routing

#include "routing/relay_rewrite.h"

#include <cstring>

#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "sipmsg/header_values.h"
#include "sipmsg/sip_message.h"

namespace tenvarix::routing {
namespace {

constexpr size_t kWorkSize = 2048;

}  // namespace

bool rewrite_for_forwarding(int index, channels::ForwardDirection direction, const char* text,
                            char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return false;
  const channels::SiteConfig& site = channels::site_config();
  char branch[channels::kBranchSize];
  channels::channel_copy_branch(index, branch, sizeof branch);
  char work[kWorkSize];
  const bool towards_device = direction == channels::ForwardDirection::kTowardsDevice;
  const int rewritten =
      towards_device ? sipmsg::add_via(work, sizeof work, text, site.uri_host_ql, branch)
                     : sipmsg::remove_line_with(work, sizeof work, text, branch);
  // A text the rewrite refuses (no "SIP/2.0", no Via, or too long) is not
  // sent at all: an unchanged copy would bypass the system on the way back.
  if (rewritten == 0) {
    out[0] = '\0';
    return false;
  }
  if (site.replace_contact) {
    const char* host = towards_device ? site.uri_host_ql : site.uri_host_ex;
    return sipmsg::replace_contact_host(out, out_size, work, host) != 0;
  }
  if (std::strlen(work) >= out_size) {
    out[0] = '\0';
    return false;
  }
  common::str_copy(out, out_size, work);
  return true;
}

channels::ForwardDirection forward_in_call(SipReply& reply, int index, const char* text,
                                           const common::SockAddr& sender) {
  const channels::ForwardDirection direction = channels::forward_target(index, sender, reply.to);
  if (direction == channels::ForwardDirection::kNone) return direction;
  if (!rewrite_for_forwarding(index, direction, text, reply.text, sizeof reply.text)) {
    return channels::ForwardDirection::kNone;
  }
  return direction;
}

}  // namespace tenvarix::routing

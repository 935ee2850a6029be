#include "routing/relay_rewrite.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "routing/dialog_route.h"
#include "sipmsg/header_values.h"
#include "sipmsg/relay_branch.h"
#include "sipmsg/relay_request.h"
#include "sipmsg/route_header.h"
#include "sipmsg/sip_message.h"
#include "sipmsg/text_search.h"
#include "sipmsg/via_header.h"

namespace tenvarix::routing {
namespace {

constexpr size_t kWorkSize = 2048;
constexpr int kTooManyHops = 483;

sipmsg::HashKey draw_key() {
  sipmsg::HashKey key;
  if (getrandom(&key, sizeof key, 0) == static_cast<ssize_t>(sizeof key)) return key;
  // No kernel randomness (never on a Linux of this age): the branches stay
  // unique per transaction, only less hard to guess.
  key.k0 = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  key.k1 = static_cast<uint64_t>(getpid()) * 0x9e3779b97f4a7c15ULL;
  return key;
}

// One key per process: a peer can neither predict the system's branches nor
// make a response look like one of the system's own.
const sipmsg::HashKey& relay_key() {
  static const sipmsg::HashKey key = draw_key();
  return key;
}

// The system's own Record-Route renamed for the caller side and the Contact
// rewrite, then the copy into out; out is emptied on failure.
bool finish(const char* work, bool towards_device, char* out, size_t out_size) {
  const channels::SiteConfig& site = channels::site_config();
  char renamed[kWorkSize];
  if (!towards_device) {
    work = record_route_for_caller(work, renamed, sizeof renamed);
    if (work == nullptr) {
      out[0] = '\0';
      return false;
    }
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

// Whether the response's top Via is one the system wrote: its own sent-by
// (the host it names towards either side) and a branch of its form.
bool top_via_is_own(const sipmsg::ViaValue& top) {
  const channels::SiteConfig& site = channels::site_config();
  return (top.sent_by == site.uri_host_ql || top.sent_by == site.uri_host_ex) &&
         sipmsg::has_relay_branch_form(top.branch);
}

// The branch of the first copy of the request's transaction: the top Via
// alone names it in the common case (the cookie), bound to where the answer
// goes back.
bool derived_branch(const char* text, const common::SockAddr& sender, char* branch, size_t size) {
  sipmsg::ViaValue top;
  common::SockAddr reply_to{};
  return sipmsg::via_value(text, 0, top) && sipmsg::relayed_reply_address(top, sender, reply_to) &&
         (sipmsg::relay_branch_of_via(relay_key(), top, reply_to, branch, size) ||
          sipmsg::relay_branch(relay_key(), text, branch, size));
}

// `branch` nullptr: the derived one.
bool rewrite_request(bool towards_device, const char* text, const common::SockAddr& sender, const char* branch,
                     char* out, size_t out_size) {
  const channels::SiteConfig& site = channels::site_config();
  char derived[sipmsg::kRelayBranchSize];
  char work[kWorkSize];
  // A text the rewrite refuses (no "SIP/2.0", no Via, or too long) is not
  // sent at all: an unchanged copy would bypass the system on the way back.
  if ((branch == nullptr && !derived_branch(text, sender, derived, sizeof derived)) ||
      sipmsg::add_via(work, sizeof work, text, towards_device ? site.uri_host_ql : site.uri_host_ex,
                      branch != nullptr ? branch : derived, sender) == 0) {
    out[0] = '\0';
    return false;
  }
  if (towards_device && wants_own_record_route(text)) {
    // Named by the host the device reaches the system at: the device sends
    // the dialog's requests to the first entry of its route set.
    char routed[kWorkSize];
    if (sipmsg::add_record_route(routed, sizeof routed, work, site.uri_host_ql) == 0) {
      out[0] = '\0';
      return false;
    }
    return finish(routed, towards_device, out, out_size);
  }
  return finish(work, towards_device, out, out_size);
}

// A response under the system's Via with exactly `branch`, which the system
// keeps for a transaction it moved: it goes where the Via below leads, else
// to the call's recorded side, as `to` already says.
bool rewrite_attempt_response(bool towards_device, const char* text, const char* branch, char* out, size_t out_size,
                              common::SockAddr& to) {
  sipmsg::ViaValue vias[2];
  char work[kWorkSize];
  if (sipmsg::via_values(text, vias, 2) != 2 || !top_via_is_own(vias[0]) || vias[0].branch != branch ||
      sipmsg::remove_via(work, sizeof work, text, vias[0]) == 0) {
    out[0] = '\0';
    return false;
  }
  common::SockAddr via_to{};
  if (sipmsg::via_reply_address(vias[1], via_to)) to = via_to;
  return finish(work, towards_device, out, out_size);
}

bool rewrite_response(bool towards_device, const char* text, char* out, size_t out_size, common::SockAddr& to) {
  // The system's Via on top, and the one it stood above: a response with a
  // single Via never went through the system.
  sipmsg::ViaValue vias[2];
  char work[kWorkSize];
  if (sipmsg::via_values(text, vias, 2) != 2 || !top_via_is_own(vias[0])) {
    out[0] = '\0';
    return false;
  }
  // With the cookie below, the branch binds the Via below and where it
  // leads: only then is the response sent where that Via says. A cookie-less
  // hop's branch cannot be re-derived from a response; its answer goes to
  // the call's recorded side, as `to` already says.
  common::SockAddr via_to{};
  char expected[sipmsg::kRelayBranchSize];
  const bool via_leads = sipmsg::via_reply_address(vias[1], via_to);
  if (sipmsg::relay_branch_of_via(relay_key(), vias[1], via_to, expected, sizeof expected)) {
    if (!via_leads || vias[0].branch != expected) {
      out[0] = '\0';
      return false;
    }
    to = via_to;
  }
  if (sipmsg::remove_via(work, sizeof work, text, vias[0]) == 0) {
    out[0] = '\0';
    return false;
  }
  return finish(work, towards_device, out, out_size);
}

}  // namespace

bool rewrite_for_forwarding(channels::ForwardDirection direction, const char* text, const common::SockAddr& sender,
                            char* out, size_t out_size, common::SockAddr& to) {
  return rewrite_for_attempt(direction, text, sender, nullptr, out, out_size, to);
}

bool rewrite_for_attempt(channels::ForwardDirection direction, const char* text, const common::SockAddr& sender,
                         const char* branch, char* out, size_t out_size, common::SockAddr& to) {
  if (out == nullptr || out_size == 0 || text == nullptr) return false;
  const bool towards_device = direction == channels::ForwardDirection::kTowardsDevice;
  if (sipmsg::text_prefix_len(text, "SIP/2.0 ") != 0) {
    return branch == nullptr ? rewrite_response(towards_device, text, out, out_size, to)
                             : rewrite_attempt_response(towards_device, text, branch, out, out_size, to);
  }
  return rewrite_request(towards_device, text, sender, branch, out, out_size);
}

bool relay_branch_of_attempt(const char* text, const common::SockAddr& sender, int attempt, char* out,
                             size_t out_size) {
  char first[sipmsg::kRelayBranchSize];
  if (text == nullptr || !derived_branch(text, sender, first, sizeof first)) {
    if (out != nullptr && out_size > 0) out[0] = '\0';
    return false;
  }
  return sipmsg::relay_attempt_branch(relay_key(), first, attempt, out, out_size);
}

channels::ForwardDirection forward_in_call(SipReply& reply, int index, const char* text,
                                           const common::SockAddr& sender) {
  const channels::ForwardDirection direction = channels::forward_target(index, sender, reply.to);
  if (direction == channels::ForwardDirection::kNone) return direction;
  if (!rewrite_for_forwarding(direction, text, sender, reply.text, sizeof reply.text, reply.to)) {
    return channels::ForwardDirection::kNone;
  }
  if (direction == channels::ForwardDirection::kTowardsDevice) {
    note_pbx_target(index, text);
  } else {
    note_device_target(index, text);
  }
  return direction;
}

HopCheck check_max_forwards(SipReply& reply, const char* text, const common::SockAddr& sender) {
  if (text == nullptr || sipmsg::max_forwards_value(text) != 0) return HopCheck::kForward;
  if (sipmsg::text_prefix_len(text, "ACK") != 0) return HopCheck::kDropped;
  return answer_request(reply, kTooManyHops, text, sender) ? HopCheck::kAnswered : HopCheck::kDropped;
}

}  // namespace tenvarix::routing

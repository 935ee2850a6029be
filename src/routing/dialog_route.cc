#include "routing/dialog_route.h"

#include <cstring>
#include <string_view>

#include "channels/site_config.h"
#include "routing/sip_reply.h"
#include "sipmsg/header_lines.h"
#include "sipmsg/header_list.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/route_header.h"
#include "sipmsg/sip_uri.h"
#include "sipmsg/text_search.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::routing {
namespace {

bool starts_with(const char* text, const char* prefix) { return sipmsg::text_prefix_len(text, prefix) != 0; }

// The hosts the system names itself by, towards either side: a URI naming
// one of them is the system's own.
bool names_system(std::string_view uri) {
  const channels::SiteConfig& site = channels::site_config();
  return sipmsg::uri_names_host(uri, site.uri_host_ql) || sipmsg::uri_names_host(uri, site.uri_host_ex);
}

// The messages that set a side's remote target for the other: an INVITE
// (the first, or a re-INVITE) and a 2xx to an INVITE.
bool sets_target(const char* text) {
  if (starts_with(text, "INVITE ")) return true;
  return starts_with(text, "SIP/2.0 2") && sipmsg::message_cseq_method(text) == "INVITE";
}

constexpr char kRouteOpen[] = "<sip:";
constexpr char kRouteClose[] = ";lr>";

// "<sip:HOST;lr>", as add_record_route writes it, into out.
std::string_view own_route_text(char* out, size_t size, const char* host) {
  sipmsg::TextWriter writer(out, size);
  writer.append(kRouteOpen);
  writer.append(host);
  writer.append(kRouteClose);
  return {out, writer.length()};
}

// Exactly the entry the system wrote under `host`: another proxy's entry at
// the same address keeps its own name.
bool own_record_route(std::string_view value, const char* host) {
  char own[channels::kOwnTextSize + sizeof kRouteOpen + sizeof kRouteClose];
  return value == own_route_text(own, sizeof own, host);
}

}  // namespace

bool wants_own_record_route(const char* request) {
  if (!channels::site_config().replace_contact || !starts_with(request, "INVITE ")) return false;
  // Only behind a proxy that stays in the dialog: without one, the device
  // already sends its requests to the system (the rewritten Contact), and a
  // call stays exactly as it was before the system record-routed at all.
  const std::string_view text(request);
  return sipmsg::has_record_route(text) && !sipmsg::has_to_tag(text);
}

void note_pbx_target(int index, const char* text) {
  if (text == nullptr || !channels::site_config().replace_contact || !sets_target(text)) return;
  std::string_view contact = sipmsg::first_header_value(text, "Contact");
  if (contact.empty()) contact = sipmsg::first_header_value(text, "m");
  const std::string_view uri = sipmsg::value_uri(contact);
  if (uri.empty()) return;
  (void)channels::set_channel_pbx_target(index, uri);
}

const char* record_route_for_caller(const char* text, char* work, size_t work_size) {
  const channels::SiteConfig& site = channels::site_config();
  if (std::strcmp(site.uri_host_ql, site.uri_host_ex) == 0) return text;
  const std::string_view message(text);
  const std::string_view top = sipmsg::first_header_value(message, "Record-Route");
  if (top.empty() || !own_record_route(top, site.uri_host_ql)) return text;
  char renamed[channels::kOwnTextSize + sizeof kRouteOpen + sizeof kRouteClose];
  const std::string_view with = own_route_text(renamed, sizeof renamed, site.uri_host_ex);
  return sipmsg::replace_span(work, work_size, message, top, with) == 0 ? nullptr : work;
}

void note_device_target(int index, const char* text) {
  if (text == nullptr || !channels::site_config().device_target) return;
  if (!sets_target(text)) return;
  std::string_view contact = sipmsg::first_header_value(text, "Contact");
  if (contact.empty()) contact = sipmsg::first_header_value(text, "m");
  const std::string_view uri = sipmsg::value_uri(contact);
  if (uri.empty()) return;
  (void)channels::set_channel_device_target(index, uri);
}

const char* target_device(int index, const char* request, char* work, size_t work_size) {
  if (!channels::site_config().device_target) return request;
  const std::string_view current = sipmsg::request_uri(request);
  if (current.empty()) return request;
  char target[channels::kTargetUriSize] = {};
  if (sipmsg::has_to_tag(request)) channels::channel_copy_device_target(index, target, sizeof target);
  std::string_view uri = target;
  char addressed[channels::kTargetUriSize + sipmsg::kIpPortTextSize];
  if (uri.empty()) {
    // The channel's own address in place of the host the PBX dialled.
    common::SockAddr device{};
    const std::string_view host = sipmsg::uri_host_port(current);
    if (host.empty() || !channels::channel_device_addr(index, device)) return request;
    char device_text[sipmsg::kIpPortTextSize];
    sipmsg::sockaddr_text(device_text, sizeof device_text, device);
    const size_t before = static_cast<size_t>(host.data() - current.data());
    sipmsg::TextWriter writer(addressed, sizeof addressed);
    writer.append(current.substr(0, before));
    writer.append(device_text);
    writer.append(current.substr(before + host.size()));
    if (writer.overflow()) return request;
    uri = std::string_view(addressed, writer.length());
  }
  if (uri == current) return request;
  return sipmsg::replace_request_uri(work, work_size, request, uri) == 0 ? request : work;
}

namespace {

const char* route_for_peer(int index, channels::ForwardDirection direction, const char* request, char* work,
                           size_t work_size, common::SockAddr& to) {
  const std::string_view text(request);
  const std::string_view route = sipmsg::top_route(text);
  const bool own_route = !route.empty() && names_system(sipmsg::value_uri(route));
  const bool from_device = direction == channels::ForwardDirection::kTowardsCaller;
  char target[channels::kTargetUriSize] = {};
  if (from_device && names_system(sipmsg::request_uri(text))) {
    channels::channel_copy_pbx_target(index, target, sizeof target);
  }
  if (!own_route && target[0] == '\0') return request;

  // The Route comes off first, through a scratch copy when the
  // Request-URI is to change as well.
  char unrouted[kReplySize];
  const char* current = request;
  if (own_route) {
    char* into = target[0] != '\0' ? unrouted : work;
    const size_t into_size = target[0] != '\0' ? sizeof unrouted : work_size;
    if (sipmsg::remove_header_value(into, into_size, request, route) == 0) return nullptr;
    current = into;
  }
  if (target[0] != '\0' && sipmsg::replace_request_uri(work, work_size, current, target) == 0) return nullptr;
  // Loose routing (RFC 3261 16.12): towards the PBX side the request goes to
  // the proxy whose Route follows the system's; without one, to the caller
  // side as before.
  const std::string_view next = own_route && from_device ? sipmsg::top_route(work) : std::string_view{};
  common::SockAddr hop{};
  if (!next.empty() && sipmsg::uri_address(sipmsg::value_uri(next), hop)) to = hop;
  return work;
}

}  // namespace

const char* route_in_dialog(int index, channels::ForwardDirection direction, const char* request, char* work,
                            size_t work_size, common::SockAddr& to) {
  if (direction != channels::ForwardDirection::kTowardsDevice || !channels::site_config().device_target) {
    return route_for_peer(index, direction, request, work, work_size, to);
  }
  char routed[kReplySize];
  const char* current = route_for_peer(index, direction, request, routed, sizeof routed, to);
  if (current == nullptr) return nullptr;
  const char* targeted = target_device(index, current, work, work_size);
  if (targeted != routed) return targeted;
  // Routed but not retargeted: the caller takes `request` or `work`.
  if (std::strlen(routed) >= work_size) return nullptr;
  std::memcpy(work, routed, std::strlen(routed) + 1);
  return work;
}

}  // namespace tenvarix::routing

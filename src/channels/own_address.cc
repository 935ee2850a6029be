// discover_own_address: the host's own IPv4 address and the SIP texts' hosts.
#include <cstdio>

#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/host_addresses.h"
#include "common/views.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::channels {
namespace {

constexpr size_t kMyIpReadSize = 254;   // [My] IP, text of 254
constexpr size_t kSipUriReadSize = 63;  // [My] SipURIex / SipURIql, text of 63
constexpr int kOwnAddressStatusPart = 1;

// Reads [My] <key>. A configured host replaces the automatic own address; its
// lookup only produces the log line, the text is used as configured.
void read_uri_host(const char* key, char (&uri_host)[kOwnTextSize], uint16_t own_port) {
  // The caller must have filled uri_host beforehand, because an empty setting leaves it untouched
  // and the log line prints it as the automatic value.
  char value[kSipUriReadSize] = {};
  common::config_read_text("My", key, value, sizeof value);
  common::set_view_add_item(key, value);
  if (value[0] == '\0') {
    common::log_event("Auto Generate [my]%s=%s", key, uri_host);
    return;
  }
  common::SockAddr resolved{};
  if (sipmsg::resolve_sockaddr(resolved, value, own_port) != nullptr) {
    char text[sipmsg::kIpPortTextSize];
    common::log_event("Custom [My]%s=%s > DNS > %s.\n", key, value, sipmsg::sockaddr_text(text, sizeof text, resolved));
  } else {
    common::log_event("WARNING: Custom [My]%s=%s can't get a IP address from DNS !!\n", key, value);
  }
  // Replaces the whole "ip:port" default, and does so even after a failed lookup. own_port served
  // only that lookup and is not appended, so a port appears here only if the configured text
  // carries one.
  common::str_copy(uri_host, value);
}

}  // namespace

// Fills the site's own address fields in dependency order: IP, port, the joined text, then the two
// URI hosts that default to it. Returns false when the host lists no IPv4 address, before any [My]
// setting is read or any site field written.
bool discover_own_address() {
  SiteConfig& site = site_config();
  char addresses[common::kMaxHostAddresses][common::kDottedMax];
  const int count = common::host_ipv4_addresses(addresses, common::kMaxHostAddresses);
  common::log_event("List Machine IP:");
  if (count <= 0) {
    common::log_event(" - Get my net address fail!");
    return false;
  }
  for (int n = 0; n < count; ++n) common::log_event(" -  %s", addresses[n]);
  // The first listed address is the default; a non-empty [My] IP replaces it below as plain text,
  // without a lookup.
  common::str_copy(site.own_ip, addresses[0]);

  char configured_ip[kMyIpReadSize] = {};
  common::config_read_text("My", "IP", configured_ip, sizeof configured_ip);
  if (configured_ip[0] != '\0') common::str_copy(site.own_ip, configured_ip);

  int32_t port = 5060;
  common::config_read_int("My", "Port", port);
  common::set_view_add_int("[My]", "Port", port);
  // The settings view above has already taken the port as read, so 70000 is shown there while 5060
  // is used. 65535 also falls back to 5060.
  if (port < 1 || port > 65534) port = 5060;
  site.own_port = port;
  common::format_len(site.own_port_text, sizeof site.own_port_text, "%d", port);
  common::format_len(site.own_address, sizeof site.own_address, "%s:%s", site.own_ip, site.own_port_text);
  // Both defaults must be in place before the read_uri_host calls below, which overwrite them only
  // for a non-empty setting.
  common::str_copy(site.uri_host_ex, site.own_address);
  common::str_copy(site.uri_host_ql, site.own_address);

  common::log_event("Got my address = %s", site.own_ip);
  common::status_bar_text(kOwnAddressStatusPart, site.own_ip);

  read_uri_host("SipURIex", site.uri_host_ex, static_cast<uint16_t>(port));
  read_uri_host("SipURIql", site.uri_host_ql, static_cast<uint16_t>(port));
  common::set_view_add_item("", "");
  return true;
}

}  // namespace tenvarix::channels

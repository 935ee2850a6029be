// load_site_configuration: the channel table, the all-busy answer, the
// rewrite switches, the notify target and the SMS PBX list, from the INI file.
#include "channels/site_config.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "channels/channel_table.h"
#include "common/bounded_copy.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/views.h"
#include "sipmsg/hex_id.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::channels {
namespace {

// Read sizes of the text keys ("text, N" reads into N bytes: N - 1 characters).
constexpr size_t kVoipIpReadSize = 254;
constexpr size_t kMobileNumReadSize = 31;
constexpr size_t kStatusReadSize = 127;
constexpr size_t kContactUriReadSize = 127;
constexpr size_t kNotifyUrlReadSize = 254;
constexpr size_t kSmsPbxReadSize = 127;

constexpr int kFallbackChannelCount = 4;           // [Info] Total above 1024
constexpr uint32_t kFirstDeviceHost = 0xC0A80064;  // 192.168.0.100, host order
constexpr int kChannelsPerDevice = 8;
constexpr int kInitialCallIdDigits = 16;
constexpr size_t kStatusPortCellMax = 8;  // the "port" column shows 8 characters

constexpr char kAllBusyCustomDefault[] = "406 Not Acceptable";
// StandardStatus set to this value is no status of its own; it selects the CustomStatus text
// instead.
constexpr int kCustomStatusCode = 9999;

// The one instance behind site_config(). The readers below fill a separate SiteSettings;
// load_site_configuration and apply_site_routing copy from it into this one.
SiteConfig g_site;

// "%03d reason": at least 5 characters, a code of 400..699, a space after it.
bool valid_custom_status(const char* text) {
  // The length test comes first so that text[3] lies inside the text. "406 N" is the shortest form
  // that passes; strtol then stops at the space and yields 406.
  if (std::strlen(text) < 5 || text[3] != ' ') return false;
  const long code = std::strtol(text, nullptr, 10);
  return code >= 400 && code <= 699;
}

// CustomStatus is read only when StandardStatus is 9999. Since reading a key also writes it back,
// an INI with an ordinary status never gains a CustomStatus line from here.
void read_all_busy(SiteConfig& site) {
  // config_read_int and config_read_text take the variable's present value as the default and
  // write the value in force back to the INI. Every default must therefore be assigned before its
  // read, here and in the readers below.
  site.all_busy_status = 600;
  common::config_read_int("AllBusy", "StandardStatus", site.all_busy_status);
  if (site.all_busy_status != kCustomStatusCode) return;
  common::str_copy(site.all_busy_text, kAllBusyCustomDefault);
  common::config_read_text("AllBusy", "CustomStatus", site.all_busy_text, kStatusReadSize);
  if (!valid_custom_status(site.all_busy_text)) {
    common::log_event("[AllBusy] CustomStatus error!! force StandardStatus to 600.");
    // Only the value in memory changes: the INI keeps 9999, so the same line is logged at the next
    // load until CustomStatus is corrected. all_busy_text still holds the rejected text.
    site.all_busy_status = 600;
  }
}

void read_redirect(SiteConfig& site) {
  site.redirect_max_forwards = 70;
  common::config_read_int("SIP302", "MaxForwards", site.redirect_max_forwards);
  common::str_copy(site.redirect_contact, "192.168.0.105:5060");
  common::config_read_text("SIP302", "ContactURI", site.redirect_contact, kContactUriReadSize);
  common::log_event("[%s] zContactURI = '%s'.", "SIP302", site.redirect_contact);
}

// The default device of channel index i: 192.168.0.100 plus 2 per device of
// eight channels, as a 32-bit sum so that the octets carry.
void default_device_host(int index, char* out, size_t size) {
  const uint32_t host = kFirstDeviceHost + 2u * static_cast<uint32_t>(index / kChannelsPerDevice);
  sipmsg::host_ip_text(out, size, host);
}

// The dotted-address parser also takes the short forms ("127.1"); the result
// is kept in canonical form, and a text that does not parse is 255.255.255.255.
void canonical_device_host(const char* text, char* out, size_t size) {
  in_addr parsed{};
  // INADDR_NONE is all ones, so it reads the same in network and host byte order.
  if (inet_aton(text, &parsed) == 0) parsed.s_addr = INADDR_NONE;
  sipmsg::ip_text(out, size, parsed.s_addr);
}

// Fills one channel's settings without touching the channel table; apply_channel_settings does
// that later. Each key is the channel number counted from 1, so index 0 reads key "1" in all four
// sections.
void read_channel(int index, ChannelSettings& out) {
  char key[16];
  common::format_len(key, sizeof key, "%d", index + 1);

  char configured_host[kVoipIpReadSize];
  default_device_host(index, configured_host, sizeof configured_host);
  common::config_read_text("VoipIP", key, configured_host, sizeof configured_host);
  canonical_device_host(configured_host, out.device_host, sizeof out.device_host);

  char number[kMobileNumReadSize] = {};
  common::config_read_text("MobileNum", key, number, sizeof number);
  common::str_copy(out.mobile_number, number);

  int32_t mode = 0;
  common::config_read_int("MobileMode", key, mode);
  // The check follows the read, so an unknown mode such as 5 counts as 0 here but stays 5 in the
  // INI.
  if (mode != 0 && mode != 1) mode = 0;
  out.mobile_mode = mode;

  // The eight channels of a device get 5060, 5062 up to 5074. Index 8 starts again at 5060, on the
  // next device's address.
  int32_t port = 5060 + 2 * (index % kChannelsPerDevice);
  common::config_read_int("SipPort", key, port);
  common::format_len(out.device_port_text, sizeof out.device_port_text, "%d", port);
}

void read_replace(SiteConfig& site) {
  int32_t trying = 0;
  common::config_read_int("Replace", "Trying", trying);
  common::set_view_add_int("[Replace]", "Trying", trying);
  int32_t contact = 0;
  common::config_read_int("Replace", "Contact", contact);
  common::set_view_add_item_int("Contact", contact);
  int32_t device_target = 0;
  common::config_read_int("Replace", "DeviceTarget", device_target);
  common::set_view_add_item_int("DeviceTarget", device_target);
  site.trying_first = trying == 1;
  site.replace_contact = contact == 1;
  site.device_target = device_target == 1;
  common::set_view_add_item("", "");
}

void read_notify(SiteConfig& site) {
  int32_t active = 0;
  common::config_read_int("NotifyTo", "Active", active);
  common::set_view_add_int("[NotifyTo]", "Active", active);
  site.notify_active = active == 1;

  common::str_copy(site.notify_url, "192.168.0.164");
  common::config_read_text("NotifyTo", "URL", site.notify_url, kNotifyUrlReadSize);
  common::set_view_add_item("URL", site.notify_url);

  int32_t port = 5040;
  common::config_read_int("NotifyTo", "Port", port);
  common::set_view_add_item_int("Port", port);
  if (port < 1 || port > 65534) port = 5040;
  site.notify_port = port;

  // A port written after a colon in the URL wins over [NotifyTo] Port.
  if (sipmsg::resolve_sockaddr(site.notify_addr, site.notify_url, static_cast<uint16_t>(port)) == nullptr) {
    site.notify_addr = common::SockAddr{};
  }
  char text[sipmsg::kIpPortTextSize];
  common::set_view_add_item("IP:Port", sipmsg::sockaddr_text(text, sizeof text, site.notify_addr));
  common::set_view_add_item("", "");
}

void read_sms_pbx(SiteSettings& out) {
  int32_t total = 0;
  common::config_read_int("SmsPbx", "Total", total);
  // Too large a list is dropped whole rather than cut to kMaxSmsPbx. The Set view gets the
  // corrected count, unlike [Info] Total, which is shown as read.
  if (total < 0 || total > kMaxSmsPbx) total = 0;
  common::set_view_add_int("[SmsPbx]", "Total", total);
  SmsPbxEntry* entries = out.sms_pbx;
  for (int n = 0; n < total; ++n) {
    char key[16];
    common::format_len(key, sizeof key, "%d", n + 1);
    SmsPbxEntry& entry = entries[n];
    common::str_copy(entry.text, "192.168.0.58");
    common::config_read_text("SmsPbx", key, entry.text, kSmsPbxReadSize);
    common::set_view_add_item("Url", entry.text);
    // Default port 0: the entry accepts any source port of its host.
    if (sipmsg::resolve_sockaddr(entry.addr, entry.text, 0) == nullptr) entry.addr = common::SockAddr{};
  }
  // Only the first total entries were filled; apply_site_routing passes this count along with the
  // array.
  out.sms_pbx_count = total;
}

}  // namespace

SiteConfig& site_config() { return g_site; }

// Compares all the fields of ChannelSettings, so a field added there needs a test here too. Hosts
// compare equal across spellings, as read_channel stores them in canonical form.
bool same_channel_settings(const ChannelSettings& a, const ChannelSettings& b) {
  return std::strcmp(a.device_host, b.device_host) == 0 && std::strcmp(a.device_port_text, b.device_port_text) == 0 &&
         std::strcmp(a.mobile_number, b.mobile_number) == 0 && a.mobile_mode == b.mobile_mode;
}

bool read_site_settings(SiteSettings& out, int default_total) {
  // Four keys per channel: one read of the file and one write-back for all.
  const common::ConfigHold hold;
  int32_t total = default_total;
  common::config_read_int("Info", "Total", total);
  common::set_view_add_int("[Info]", "Total", total);
  out.poll_protocol = 0;
  common::config_read_int("Info", "vPeerVer", out.poll_protocol);
  common::set_view_add_item_int("vPeerVer", out.poll_protocol);
  common::set_view_add_item("", "");
  out.channel_count = total;
  if (total == 0) return false;

  read_all_busy(out.routing);
  read_redirect(out.routing);

  if (total > kMaxChannels) total = kFallbackChannelCount;
  if (total < 0) total = 0;
  out.channel_count = total;
  for (int i = 0; i < total; ++i) read_channel(i, out.channels[i]);

  read_replace(out.routing);
  read_notify(out.routing);
  read_sms_pbx(out);
  return true;
}

void apply_channel_settings(int index, const ChannelSettings& channel) {
  char call_id[kInitialCallIdDigits + 1];
  sipmsg::next_hex(call_id, sizeof call_id, kInitialCallIdDigits);
  set_channel_call_id(index, call_id);
  set_channel_site(index, channel.device_host, channel.device_port_text, channel.mobile_number, channel.mobile_mode);

  char channel_cell[16];
  char mode_cell[16];
  char port_cell[kStatusPortCellMax + 1];
  common::format_len(channel_cell, sizeof channel_cell, " %d", index + 1);
  common::format_len(mode_cell, sizeof mode_cell, "%d", channel.mobile_mode);
  common::str_copy(port_cell, channel.device_port_text);
  static_assert(common::kStatusColumnCount == 8, "the row gives every Status column, in StatusColumn order");
  common::view_put_row(
      common::ViewId::kStatus, index,
      {channel_cell, mode_cell, channel.mobile_number, channel.device_host, port_cell, "-", "-s-", "-r-"});
  log_channel_row(index);
}

void apply_site_routing(const SiteSettings& settings) {
  SiteConfig& site = g_site;
  const SiteConfig& read = settings.routing;
  site.trying_first = read.trying_first;
  site.replace_contact = read.replace_contact;
  site.device_target = read.device_target;
  site.all_busy_status = read.all_busy_status;
  common::str_copy(site.all_busy_text, read.all_busy_text);
  site.redirect_max_forwards = read.redirect_max_forwards;
  common::str_copy(site.redirect_contact, read.redirect_contact);
  site.notify_active = read.notify_active;
  common::str_copy(site.notify_url, read.notify_url);
  site.notify_port = read.notify_port;
  site.notify_addr = read.notify_addr;
  set_sms_pbx_entries(settings.sms_pbx, settings.sms_pbx_count);
}

bool load_site_configuration() {
  // Large (the values of 1024 channels), and needed only while loading.
  const auto settings = std::make_unique<SiteSettings>();
  // The current channel count serves as the default for [Info] Total, and is written to the INI
  // when the key is missing.
  const bool loaded = read_site_settings(*settings, channel_count());
  // Taken before the check below, since read_site_settings reads vPeerVer even when Total is 0.
  g_site.poll_protocol = settings->poll_protocol;
  if (!loaded) {
    set_channel_count(0);
    common::log_event("Total device = 0, SIP server stopped.");
    return false;
  }
  // The count is published only after the channels are filled, so that no
  // other thread ever sees a channel before its values.
  for (int i = 0; i < settings->channel_count; ++i) apply_channel_settings(i, settings->channels[i]);
  set_channel_count(settings->channel_count);
  apply_site_routing(*settings);
  return true;
}

}  // namespace tenvarix::channels

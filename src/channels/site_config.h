// The own address and the site's routing settings, loaded once by the SIP
// server thread before it opens its socket and read-only afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "channels/channel_table.h"
#include "common/udp_socket.h"

namespace tenvarix::channels {

constexpr size_t kOwnTextSize = 256;

struct SiteConfig {
  char own_ip[kOwnTextSize] = {};
  int32_t own_port = 5060;
  char own_port_text[16] = {};
  char own_address[kOwnTextSize] = {};
  // The host the system names itself by towards callers (the Contact of its
  // answers and of relayed messages): [My] SipURIex, else own_address.
  char uri_host_ex[kOwnTextSize] = {};
  // The host the system names itself by towards devices (its Via sent-by,
  // the Contact of relayed messages, the MESSAGE requests' local host):
  // [My] SipURIql, else own_address.
  char uri_host_ql[kOwnTextSize] = {};

  bool trying_first = false;
  bool replace_contact = false;
  // [Replace] DeviceTarget: the PBX side's requests reach the device
  // addressed to it (its address, then the Contact it gave) instead of to
  // the host the PBX dialled.
  bool device_target = false;
  int32_t all_busy_status = 600;
  char all_busy_text[128] = {};
  int32_t redirect_max_forwards = 70;
  char redirect_contact[128] = {};
  bool notify_active = false;
  char notify_url[254] = {};
  int32_t notify_port = 5040;
  common::SockAddr notify_addr{};
  int32_t poll_protocol = 0;
};

// Written only by the SIP server thread: before server_state leaves 0, and
// (the all-busy, redirect, rewrite and notify values, which only that thread
// reads) at a reload. Other threads read the rest after seeing
// server_state != 0.
SiteConfig& site_config();

// One channel's configured values ([VoipIP], [SipPort], [MobileNum],
// [MobileMode]).
struct ChannelSettings {
  char device_host[kHostTextSize] = {};  // canonical dotted form
  char device_port_text[kPortTextSize] = {};
  char mobile_number[kNumberSize] = {};
  int32_t mobile_mode = 0;
};
bool same_channel_settings(const ChannelSettings& a, const ChannelSettings& b);

// Everything load_site_configuration reads, as read, before any of it is
// put in force.
struct SiteSettings {
  int channel_count = 0;  // [Info] Total after its range rule
  int32_t poll_protocol = 0;
  ChannelSettings channels[kMaxChannels];
  SiteConfig routing;  // the all-busy, redirect, rewrite and notify values
  SmsPbxEntry sms_pbx[kMaxSmsPbx];
  int sms_pbx_count = 0;
};

// Reads [Info], [AllBusy], [SIP302], the channels' sections, [Replace],
// [NotifyTo] and [SmsPbx] into out, in the start's order, with their
// Set-view rows and log lines. False (nothing else read) when [Info] Total
// is 0. `default_total` is [Info] Total's default.
bool read_site_settings(SiteSettings& out, int default_total);
// Channel index takes the configured values: a new initial Call-ID, the
// record's texts and mode, its Status-view row as at the start, its line in
// the event log file.
void apply_channel_settings(int index, const ChannelSettings& channel);
// The all-busy, redirect, rewrite and notify values and the SMS PBX list.
void apply_site_routing(const SiteSettings& settings);

// Fills own_ip ([My] IP, else the host's first IPv4 address), own_port,
// own_address and both URI hosts; false, with a log line, when the host has
// no IPv4 address.
bool discover_own_address();
// Reads the rest of the site and the channels' settings into the table;
// false when [Info] Total is 0 (no channels: the SIP server does not start).
bool load_site_configuration();

}  // namespace tenvarix::channels

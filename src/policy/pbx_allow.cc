#include "policy/pbx_allow.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "channels/channel_table.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/ini_text.h"
#include "policy/address_rate_limit.h"
#include "sipmsg/header_values.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/text_search.h"

namespace tenvarix::policy {
namespace {

constexpr uint32_t kRefusalLogIntervalMs = 1000;

PbxAllowSettings g_allow;
AddressRateLimit g_refusal_log;

bool starts_with(const char* text, const char* prefix) { return sipmsg::text_prefix_len(text, prefix) != 0; }

// The socket address is in network byte order, while the ranges are matched in host order, hence
// the ntohl. Entries are alternatives: the first that contains the address settles it, so their
// order has no effect.
bool listed(const common::SockAddr& sender) {
  const uint32_t ip = ntohl(sender.sin_addr.s_addr);
  for (int n = 0; n < g_allow.total; ++n) {
    const PbxAllowEntry& entry = g_allow.entries[n];
    if (entry.valid && range_contains(entry.range, ip)) return true;
  }
  return false;
}

// The two hosts that take part in channel index's call. Hosts, not ports: a
// PBX may send its BYE from another port than its INVITE.
bool in_call_sender(int index, const common::SockAddr& sender) {
  return channels::channel_caller_addr(index).sin_addr.s_addr == sender.sin_addr.s_addr ||
         channels::channel_host_is(index, sender);
}

void log_refusal(const common::SockAddr& sender) {
  // Holding back the line changes the log alone; admit_request still answers kRefuse for the
  // request.
  if (!rate_limit_admit(g_refusal_log, sender.sin_addr.s_addr, common::tick_ms(), kRefusalLogIntervalMs)) return;
  char text[sipmsg::kIpPortTextSize];
  common::log_event(" %s INVITE refused", sipmsg::sockaddr_text(text, sizeof text, sender));
}

// A later [PbxAllow] that lists hosts (a Total above 0 or a first entry)
// while the first lists none: the number of copies, else 0.
int later_copy_lists_hosts() {
  std::string ini;
  if (!common::ini_file_read(common::config_path(), ini)) return 0;
  const int copies = common::ini_section_copies(ini, "PbxAllow");
  for (int copy = 1; copy < copies; ++copy) {
    std::string_view total, first;
    const bool counted =
        common::ini_find_value_in_copy(ini, "PbxAllow", copy, "Total", total) && atoi(std::string(total).c_str()) > 0;
    const bool listed = common::ini_find_value_in_copy(ini, "PbxAllow", copy, "1", first) && !first.empty();
    if (counted || listed) return copies;
  }
  return 0;
}

}  // namespace

void read_pbx_allow(PbxAllowSettings& out) {
  out = PbxAllowSettings{};
  int32_t total = 0;
  common::config_read_int("PbxAllow", "Total", total);
  if (total < 0) total = 0;
  if (total > kMaxPbxAllow) total = kMaxPbxAllow;
  common::set_view_add_int("[PbxAllow]", "Total", total);
  out.total = total;
  for (int n = 0; n < total; ++n) {
    char key[16];
    common::format_len(key, sizeof key, "%d", n + 1);
    PbxAllowEntry& entry = out.entries[n];
    common::config_read_text("PbxAllow", key, entry.text, sizeof entry.text);
    common::set_view_add_item("Net", entry.text);
    entry.valid = parse_ipv4_range(entry.text, entry.range);
    if (!entry.valid) {
      ++out.invalid;
      common::log_event("[PbxAllow] %s = '%s' is no address or address/prefix-length, ignored", key, entry.text);
    }
  }
  common::set_view_add_item("", "");
  if (total > 0) return;
  const int copies = later_copy_lists_hosts();
  if (copies == 0) return;
  out.closed = true;
  common::log_event(
      "PBX allow-list: [PbxAllow] appears %d times and only a later copy lists hosts: "
      "no host may place calls until the first [PbxAllow] lists them !!!",
      copies);
}

void install_pbx_allow(const PbxAllowSettings& settings) { g_allow = settings; }

void load_pbx_allow() {
  PbxAllowSettings settings;
  read_pbx_allow(settings);
  install_pbx_allow(settings);
  if (settings.total == 0 && !settings.closed) common::log_event("PBX allow-list empty: any host may place calls");
}

// Refers to g_allow itself, so a later install changes what the reference shows.
const PbxAllowSettings& pbx_allow_in_force() { return g_allow; }

Admission admit_request(const char* text, const common::SockAddr& sender) {
  if (g_allow.total == 0 && !g_allow.closed) return Admission::kPass;
  const bool invite = starts_with(text, "INVITE");
  if (!invite && (starts_with(text, "REGISTER") || starts_with(text, "MESSAGE"))) return Admission::kPass;
  // An SMS PBX's INVITE is no call but a request for a notification.
  if (invite && channels::is_sms_pbx(sender)) return Admission::kPass;
  char call_id[channels::kCallIdSize];
  // Without a Call-ID the handlers send nothing anyway.
  if (sipmsg::call_id_value(call_id, channels::kCallIdSize - 1, text) == 0) return Admission::kPass;
  const int index = channels::find_channel_by_call_id(call_id);
  if (index >= 0) return in_call_sender(index, sender) ? Admission::kPass : Admission::kDrop;
  // A request of no call is answered by the system itself (a trunk probe's
  // 200, a 481): not to a stranger, whom a scan would tell a SIP server is
  // here.
  if (!invite) return listed(sender) ? Admission::kPass : Admission::kDrop;
  if (listed(sender)) return Admission::kPass;
  log_refusal(sender);
  return Admission::kRefuse;
}

void pbx_allow_reset_for_test() {
  g_allow = PbxAllowSettings{};
  g_refusal_log = AddressRateLimit{};
}

}  // namespace tenvarix::policy

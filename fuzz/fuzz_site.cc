#include "fuzz_site.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/call_features.h"
#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/views.h"
#include "devices/status_summary.h"
#include "fuzz_env.h"
#include "routing/invite_routing.h"
#include "routing/sip_reply.h"
#include "sipmsg/hex_id.h"
#include "sipmsg/sip_message.h"
#include "sms/sms_job_table.h"

namespace tenvarix::fuzz {
namespace {

using common::SockAddr;

constexpr uint16_t kDevicePort = 5062;
constexpr int32_t kAllBusyCodes[] = {600, 302, 404, 486, 503, sipmsg::kCustomStatusCode, 0, 480};

SockAddr addr(const char* host, uint16_t port) {
  SockAddr a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, host, &a.sin_addr);
  return a;
}

SockAddr g_senders[kSiteSenders];
SockAddr g_notify;

bool same(const SockAddr& a, const SockAddr& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A response goes back where its Via says: to the host it came from (the
// relay writes received), at the port that Via names unless it asked for
// rport. So a peer is known by its host; the port is the peer's own choice.
bool known_peer(const SockAddr& to) {
  if (same(to, g_notify)) return true;
  for (const SockAddr& peer : g_senders) {
    if (to.sin_addr.s_addr == peer.sin_addr.s_addr) return true;
  }
  return false;
}

int record_send(const void* data, size_t size, const SockAddr& to) {
  // A datagram as long as the reply buffer, or one with a NUL inside, was cut
  // or read past its text; one to a peer nobody configured or sent from
  // would leave the site.
  if (size == 0 || size >= routing::kReplySize) std::abort();
  if (std::memchr(data, '\0', size) != nullptr) std::abort();
  if (!known_peer(to)) std::abort();
  return static_cast<int>(size);
}

void set_up_config(uint8_t options) {
  channels::SiteConfig& site = channels::site_config();
  site = channels::SiteConfig{};
  common::str_copy(site.own_ip, "127.0.0.1");
  common::str_copy(site.own_port_text, "5060");
  common::str_copy(site.own_address, "127.0.0.1:5060");
  common::str_copy(site.uri_host_ex, "127.0.0.1:5060");
  common::str_copy(site.uri_host_ql, "127.0.0.1:5060");
  site.trying_first = (options & 1) != 0;
  site.replace_contact = (options & 2) != 0;
  site.notify_active = (options & 4) != 0;
  common::str_copy(site.notify_url, "127.0.4.1");
  site.notify_addr = g_notify;
  site.all_busy_status = kAllBusyCodes[(options >> 3) & 7];
  common::str_copy(site.all_busy_text, "480 Temporarily Unavailable");
  common::str_copy(site.redirect_contact, "127.0.5.1:5060");
}

char g_call_ids[kSiteChannels][16];  // "initial<index>", each channel's first Call-ID

// Once: hosts, ports, numbers and modes, and the device addresses (a lookup
// each, too slow to repeat for every input). No datagram changes them.
void configure_channels() {
  channels::channel_table_reset_for_test();
  channels::set_channel_count(kSiteChannels);
  for (int i = 0; i < kSiteChannels; ++i) {
    char host[32];
    common::format_len(host, sizeof host, "127.0.2.%d", i + 1);
    char number[32];
    common::format_len(number, sizeof number, "0170%07d", i);
    channels::set_channel_site(i, host, "5062", number, i >= kSiteVoiceChannels ? 1 : 0);
    common::format_len(g_call_ids[i], sizeof g_call_ids[i], "initial%d", i);
    (void)channels::resolve_device_addr(i, nullptr);
  }
  channels::SmsPbxEntry pbx{};
  pbx.addr = addr("127.0.3.1", 0);
  common::str_copy(pbx.text, "127.0.3.1");
  channels::set_sms_pbx_entries(&pbx, 1);
}

// Every input: what the handlers change (call, branch and caller, the state
// and its timers, the learned report port and device channel). A state that
// is already the fresh one is left alone: with the clock fixed, setting it
// again would change nothing but add a Log view row, and the allocations
// would make libFuzzer run its leak check after every input.
void reset_channels(bool voice_busy) {
  for (int i = 0; i < kSiteChannels; ++i) {
    channels::record_call(i, g_call_ids[i], "", SockAddr{});
    channels::ChannelRecord& record = channels::channel_record(i);
    record.report_port.store(0);
    record.device_channel.store(0);
    const char* fresh = voice_busy && i < kSiteVoiceChannels ? "RING/0" : "idle/1";
    char state[channels::kStateTextMax + 2];
    channels::channel_copy_state_text(i, state, sizeof state);
    if (std::strcmp(state, fresh) != 0) channels::set_channel_state(i, fresh);
  }
  routing::set_rr_position(-1);
}

void init_once() {
  static const bool done = [] {
    fuzz_env_init();
    // The call path as the program runs it, every feature attached.
    app::register_call_features();
    for (common::ViewId view : {common::ViewId::kLog, common::ViewId::kStatus, common::ViewId::kSet}) {
      common::view_build(view);
    }
    g_senders[0] = addr("127.0.1.1", 5080);
    for (int i = 0; i < kSiteChannels; ++i) {
      char host[32];
      common::format_len(host, sizeof host, "127.0.2.%d", i + 1);
      g_senders[1 + i] = addr(host, kDevicePort);
    }
    g_senders[kSiteChannels + 1] = addr("127.0.3.1", 5090);
    g_senders[kSiteChannels + 2] = addr("127.0.2.1", 40000);
    g_senders[kSiteChannels + 3] = addr("127.0.9.9", 5060);
    g_notify = addr("127.0.4.1", 5040);
    channels::set_sip_send_hook(record_send);
    configure_channels();
    return true;
  }();
  (void)done;
}

}  // namespace

void fuzz_site_reset(uint8_t options) {
  init_once();
  set_up_config(options);
  reset_channels((options & 0x40) != 0);
  sms::sms_clear_jobs();
  sms::sms_jobs_reset_for_test();
  (void)sms::sms_queue_number(kQueuedSmsNumber, common::tick_ms(), nullptr);
  devices::status_summary_reset_for_test();
  sipmsg::hex_id_generator().seed_from_time(static_cast<uint32_t>(kFixedUtcMs / 1000));
}

const common::SockAddr& fuzz_sender(uint8_t selector) { return g_senders[selector % kSiteSenders]; }

}  // namespace tenvarix::fuzz

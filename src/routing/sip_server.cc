#include "routing/sip_server.h"

#include <arpa/inet.h>

#include <utility>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/clock.h"
#include "common/event_log.h"
#include "common/event_output.h"
#include "common/service_loop.h"
#include "failover/failover.h"
#include "failover/failover_settings.h"
#include "hep/hep_capture.h"
#include "policy/channel_groups.h"
#include "policy/pbx_allow.h"
#include "reload/site_reload.h"
#include "routing/sip_dispatch.h"
#include "simcare/call_limit.h"
#include "simcare/sim_care.h"
#include "simcare/simcare_settings.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/sip_message.h"

namespace tenvarix::routing {
namespace {

constexpr size_t kDatagramMax = sipmsg::kRequestSize - 1;  // 2048 bytes

// The bind address comes from own_ip through the dotted-address parser, which
// also takes the short forms ("127.1"); a text it refuses, such as a host
// name, is passed on as it stands and so fails the bind.
const char* bind_ip_text(const char* own_ip, char* buf, size_t size) {
  in_addr parsed{};
  if (inet_aton(own_ip, &parsed) == 0) return own_ip;
  return sipmsg::ip_text(buf, size, parsed.s_addr);
}

// The site and the routing policy, their Set-view rows kept as one block
// that a reload can replace.
bool load_site() {
  common::SetRows rows;
  common::set_view_capture(&rows);
  const bool loaded = channels::load_site_configuration();
  if (loaded) {
    policy::load_pbx_allow();
    policy::load_channel_groups(channels::channel_count());
  }
  common::set_view_capture(nullptr);
  reload::reload_remember_set_rows(common::set_view_place(rows));
  return loaded;
}

void fail_start() {
  channels::server_state().store(channels::kServerFailed, std::memory_order_release);
}

}  // namespace

void sip_server_run(common::WorkerThread& self) {
  if (!channels::discover_own_address()) return fail_start();
  if (!load_site()) return fail_start();
  simcare::start_sim_care(channels::channel_count());
  simcare::load_call_limit_settings();
  // Read once: its Set-view rows stay outside the block a reload replaces.
  failover::load_failover_settings();

  const channels::SiteConfig& site = channels::site_config();
  common::UdpSocket socket;
  char bind_ip[sipmsg::kIpTextSize];
  // Logs "SIP: open socket fail !!!", "... set sock option ..." or "... bind (port %d) ...".
  const char* ip = bind_ip_text(site.own_ip, bind_ip, sizeof bind_ip);
  if (!common::service_socket_open(socket, "SIP", ip, static_cast<uint16_t>(site.own_port))) {
    return fail_start();
  }
  channels::sip_socket() = std::move(socket);
  common::log_event("Start SIP Server (port %d)", site.own_port);
  // Before "running": the other threads' first sends are captured too.
  const hep::HepSession capture = hep::hep_session_start(channels::sip_socket());
  channels::server_state().store(channels::kServerRunning, std::memory_order_release);

  // Belong to this thread alone. The receive area is static, not
  // thread_local: every thread's TLS block is zeroed when it starts, so 64 KiB
  // there would be resident in each of the program's threads.
  static common::DatagramBatchArea<kDatagramMax> received;
  static thread_local SipReply reply;
  const auto handle = [](const char* text, size_t length, const common::SockAddr& sender) {
    hep::hep_capture_received(text, length, sender);
    handle_datagram(reply, text, sender);
  };
  // The replies of one turn leave together, at its end; so do its Log lines.
  // The Log lines go first: a line that tells of a datagram is out before
  // the peer can have the datagram, as when each was written at once.
  const auto end_turn = [] {
    common::event_output_flush();
    channels::sip_send_queue_flush();
  };
  channels::sip_send_queue_hold();
  common::event_output_hold();
  const bool failover = failover::failover_settings().active;
  if (!simcare::call_limit_settings().any && !failover) {
    common::serve_datagram_batches(self, channels::sip_socket(), received, common::Counter::kSipDatagrams,
                                   reload::reload_wake(), -1, handle, reload::reload_turn, end_turn);
  } else {
    // Under load the turn comes after every datagram; the scan of the
    // channels for the call limits runs once per kCallLimitTurnMs at most,
    // failover's time-outs (nothing to do while it watches no call) at
    // every turn.
    static thread_local uint32_t last_turn = common::tick_ms();
    common::serve_datagram_batches(self, channels::sip_socket(), received, common::Counter::kSipDatagrams,
                                   reload::reload_wake(), failover ? failover::kFailoverTurnMs : simcare::kCallLimitTurnMs, handle,
                                   [] {
                                     reload::reload_turn();
                                     const uint32_t now = common::tick_ms();
                                     failover::failover_tick(now);
                                     if (!simcare::call_limit_settings().any ||
                                         common::tick_diff(now, last_turn) < simcare::kCallLimitTurnMs) {
                                       return;
                                     }
                                     last_turn = now;
                                     simcare::run_call_limits(now);
                                   },
                                   end_turn);
  }
  simcare::stop_sim_care();
  channels::sip_send_queue_release();
  common::event_output_release();
}

}  // namespace tenvarix::routing

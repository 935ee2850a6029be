#include "routing/sip_server.h"

#include <arpa/inet.h>

#include <utility>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/clock.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/event_output.h"
#include "common/service_loop.h"
#include "reload/reloadable_settings.h"
#include "reload/site_reload.h"
#include "routing/call_events.h"
#include "routing/health_settings.h"
#include "routing/sip_dispatch.h"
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
  const bool loaded = reload::load_reloadable_settings();
  common::set_view_capture(nullptr);
  reload::reload_remember_set_rows(common::set_view_place(rows));
  return loaded;
}

void fail_start() { channels::server_state().store(channels::kServerFailed, std::memory_order_release); }

// Everything the server reads at its start, under one hold of the INI: the
// site and the features (SIM care and the call limits among them) read keys
// per channel, and one read of the file and one write-back serve them all,
// whatever the channel count.
bool read_start_settings() {
  const common::ConfigHold hold;
  if (!channels::discover_own_address()) return false;
  if (!load_site()) return false;
  // After the site: their Set-view rows stay outside the block a reload
  // replaces.
  call_events_load_settings(channels::channel_count());
  load_health_settings();
  return true;
}

}  // namespace

void sip_server_run(common::WorkerThread& self) {
  if (!read_start_settings()) return fail_start();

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
  // Before "running": what the other threads send is seen from their first datagram.
  call_events_server_started(channels::sip_socket());
  channels::server_state().store(channels::kServerRunning, std::memory_order_release);

  // Belong to this thread alone. The receive area is static, not
  // thread_local: every thread's TLS block is zeroed when it starts, so 64 KiB
  // there would be resident in each of the program's threads.
  static common::DatagramBatchArea<kDatagramMax> received;
  static thread_local SipReply reply;
  static thread_local bool after_datagram = false;
  const auto handle = [](const char* text, size_t length, const common::SockAddr& sender) {
    call_events_received(text, length, sender);
    handle_datagram(reply, text, sender);
    after_datagram = true;
  };
  // Under load a turn follows every datagram; the loop sleeps no longer
  // than the earliest turn a feature asks for.
  const auto turn = [] {
    reload::reload_turn();
    const int wait_ms = call_events_turn(after_datagram);
    after_datagram = false;
    return wait_ms;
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
  common::serve_datagram_batches(self, channels::sip_socket(), received, common::Counter::kSipDatagrams,
                                 reload::reload_wake(), -1, handle, turn, end_turn);
  channels::sip_send_queue_release();
  common::event_output_release();
  call_events_server_stopped();
}

}  // namespace tenvarix::routing

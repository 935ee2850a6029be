#include "cdr/cdr_server.h"

#include <cstdint>

#include "cdr/cdr_datagram.h"
#include "cdr/cdr_sender.h"
#include "cdr/cdr_settings.h"
#include "cdr/cdr_table.h"
#include "cdrdb/cdrdb_export.h"
#include "common/event_log.h"
#include "common/host_addresses.h"
#include "common/service_loop.h"
#include "common/udp_socket.h"
#include "sipmsg/text_search.h"

namespace tenvarix::cdr {
namespace {

// The socket and buffers belong to the CDR thread alone; the socket closes
// when the thread body returns, so a later run can bind the port again.
struct CdrServer {
  common::UdpSocket socket;
  char receive[kCdrDatagramMax + 1];
  char reply[kCdrReplySize];
  bool refusal_logged = false;
};

void answer(CdrServer& server, const CdrSettings& settings, const common::SockAddr& from) {
  if (sipmsg::text_prefix_len(server.receive, kCdrPrefix) == 0) return;
  if (!cdr_sender_allowed(from, settings.any_host == 1)) {
    cdr_log_refused_sender(from, server.refusal_logged);
    return;
  }
  const size_t length = cdr_handle_datagram(server.reply, server.receive);
  if (length > 0) server.socket.send_to(server.reply, length, from);
}

}  // namespace

void cdr_server_run(common::WorkerThread& self) {
  // Only the presence of an own address matters; a loopback-only host counts.
  char addresses[1][common::kDottedMax];
  if (common::host_ipv4_addresses(addresses, 1) == 0) {
    common::log_event(" - Get my net address fail!");
    return;
  }
  const CdrSettings settings = read_cdr_settings();
  // Every start begins with an empty table, emptied here so that no other
  // thread's start has to come first.
  cdr_reset_table();
  CdrServer server;
  if (!common::service_socket_open(server.socket, "CDR", settings.ip,
                                   static_cast<uint16_t>(settings.port))) {
    return;
  }
  common::log_event("Start CDR Server (port %d)", settings.port);
  cdrdb::cdrdb_export_start();
  common::serve_datagrams(
      self, server.socket, server.receive, kCdrDatagramMax, common::Counter::kCdrDatagrams,
      [&server, &settings](size_t, const common::SockAddr& from) { answer(server, settings, from); });
  cdrdb::cdrdb_export_stop();
}

}  // namespace tenvarix::cdr

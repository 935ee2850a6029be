#include "cdr/cdr_server.h"

#include <cstdint>

#include "cdr/cdr_datagram.h"
#include "cdr/cdr_sender.h"
#include "cdr/cdr_settings.h"
#include "cdr/cdr_table.h"
#include "cdrdb/cdrdb_export.h"
#include "common/event_log.h"
#include "common/file_appender.h"
#include "common/host_addresses.h"
#include "common/service_loop.h"
#include "common/udp_batch.h"
#include "common/udp_socket.h"
#include "sipmsg/text_search.h"

namespace tenvarix::cdr {
namespace {

// The socket and buffers belong to the CDR thread alone; the body closes the
// socket before it returns.
struct CdrServer {
  common::UdpSocket socket;
  // The acknowledgements of one turn, sent together at its end.
  char replies[common::kDatagramBatchMax][kCdrReplySize];
  common::OutDatagram out[common::kDatagramBatchMax];
  int pending = 0;
  bool refusal_logged = false;
};

// Large for a thread's stack, and there is one CDR thread at a time.
common::DatagramBatchArea<kCdrDatagramMax> g_receive_area;
CdrServer g_server;
// Only the stop wakes the collector's loop.
common::LoopWake g_wake;

void answer(CdrServer& server, const CdrSettings& settings, const char* text, const common::SockAddr& from) {
  if (sipmsg::text_prefix_len(text, kCdrPrefix) == 0) return;
  if (!cdr_sender_allowed(from, settings.any_host == 1)) {
    cdr_log_refused_sender(from, server.refusal_logged);
    return;
  }
  char* reply = server.replies[server.pending];
  const size_t length = cdr_handle_datagram(reply, text);
  if (length > 0) server.out[server.pending++] = {reply, length, from, false};
}

// Each acknowledgement goes out only after its report's lines are on file:
// every line's write has returned (the held files are on file systems that
// report a failed write at the write).
void end_turn(CdrServer& server) {
  if (server.pending > 0) common::send_batch(server.socket, server.out, server.pending);
  server.pending = 0;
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
  CdrServer& server = g_server;
  server = CdrServer{};
  if (!common::service_socket_open(server.socket, "CDR", settings.ip, static_cast<uint16_t>(settings.port))) {
    return;
  }
  common::log_event("Start CDR Server (port %d)", settings.port);
  // The hourly files stay open from here to the stop: a line costs a write,
  // not an open, a file-system query and a close.
  common::appender_hold_begin(common::cdr_file_appender());
  cdrdb::cdrdb_export_start();
  common::serve_datagram_batches(
      self, server.socket, g_receive_area, common::Counter::kCdrDatagrams, g_wake, -1,
      [&settings](const char* text, size_t, const common::SockAddr& from) { answer(g_server, settings, text, from); },
      [] {}, [] { end_turn(g_server); });
  end_turn(server);
  common::appender_hold_end(common::cdr_file_appender());
  cdrdb::cdrdb_export_stop();
  server.socket.close();  // so that a later run can bind the port again
}

}  // namespace tenvarix::cdr

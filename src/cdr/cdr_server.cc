#include "cdr/cdr_server.h"

#include <cstdint>

#include "cdr/cdr_datagram.h"
#include "cdr/cdr_settings.h"
#include "cdr/cdr_table.h"
#include "common/event_log.h"
#include "common/host_addresses.h"
#include "common/metrics.h"
#include "common/service_wait.h"
#include "common/udp_socket.h"
#include "sipmsg/text_search.h"

namespace tenvarix::cdr {
namespace {

// Kept as a bound on any blocking receive of the socket; the loop itself
// never blocks in recvfrom but sleeps in worker_receive until a datagram or
// the stop.
constexpr uint32_t kReceiveTimeoutMs = 200;

// The socket and buffers belong to the CDR thread alone; the socket closes
// when the thread body returns, so a later run can bind the port again.
struct CdrServer {
  common::UdpSocket socket;
  char receive[kCdrDatagramMax + 1];
  char reply[kCdrReplySize];
};

void serve(CdrServer& server, common::WorkerThread& self) {
  while (common::worker_running(self)) {
    common::SockAddr from{};
    const int n = common::worker_receive(self, server.socket, server.receive, kCdrDatagramMax, &from);
    if (n <= 0) continue;
    common::metrics_count(common::Counter::kCdrDatagrams);
    server.receive[n] = '\0';
    if (sipmsg::text_prefix_len(server.receive, kCdrPrefix) == 0) continue;
    const size_t length = cdr_handle_datagram(server.reply, server.receive);
    if (length > 0) server.socket.send_to(server.reply, length, from);
  }
}

}  // namespace

int cdr_server_run(common::WorkerThread& self) {
  // Only the presence of an own address matters; a loopback-only host counts.
  char addresses[1][common::kDottedMax];
  if (common::host_ipv4_addresses(addresses, 1) == 0) {
    common::log_event(" - Get my net address fail!");
    return 0;
  }
  const CdrSettings settings = read_cdr_settings();
  // Every start begins with an empty table, emptied here so that no other
  // thread's start has to come first.
  cdr_reset_table();
  CdrServer server;
  if (!common::udp_service_open(server.socket, "CDR", settings.ip,
                                static_cast<uint16_t>(settings.port), kReceiveTimeoutMs)) {
    return 0;
  }
  common::log_event("Start CDR Server (port %d)", settings.port);
  serve(server, self);
  return 1;
}

}  // namespace tenvarix::cdr

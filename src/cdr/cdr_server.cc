#include "cdr/cdr_server.h"

#include <cstdint>

#include "cdr/cdr_datagram.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/host_addresses.h"
#include "common/udp_socket.h"
#include "sipmsg/text_search.h"

namespace tenvarix::cdr {
namespace {

constexpr int32_t kDefaultCdrPort = 5020;
constexpr int32_t kMaxCdrPort = 65520;
constexpr uint32_t kReceiveTimeoutMs = 200;  // bounds the time to notice a stop
constexpr size_t kBindIpSize = 254;          // "IP" is read as text of 253

struct CdrSettings {
  char ip[kBindIpSize] = {};
  int32_t port = kDefaultCdrPort;
};

CdrSettings read_cdr_settings() {
  CdrSettings settings;
  common::config_read_text("CdrFile", "IP", settings.ip, sizeof settings.ip);
  common::config_read_int("CdrFile", "Port", settings.port);
  // The correction holds for this run only; the file keeps the value read.
  if (settings.port < 1 || settings.port > kMaxCdrPort) settings.port = kDefaultCdrPort;
  common::set_view_add_int("[CdrFile]", "Port", settings.port);
  common::set_view_add_item("", "");
  return settings;
}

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
    const int n = server.socket.receive(server.receive, kCdrDatagramMax, &from);
    if (n <= 0) continue;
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

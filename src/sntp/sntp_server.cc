#include "sntp/sntp_server.h"

#include <cstdint>

#include "common/config_store.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "common/service_wait.h"
#include "common/udp_socket.h"
#include "sntp/sntp_reply.h"

namespace tenvarix::sntp {
namespace {

constexpr int32_t kDefaultSntpPort = 123;  // RFC 4330 §4
constexpr int32_t kMaxSntpPort = 65520;
constexpr size_t kBindIpSize = 254;          // "IP" is read as text of 253
constexpr size_t kReceiveSize = 2048;
// Kept as a bound on any blocking receive of the socket; the loop itself
// never blocks in recvfrom but sleeps in worker_receive until a datagram or
// the stop.
constexpr uint32_t kReceiveTimeoutMs = 200;

struct SntpSettings {
  int32_t active = 0;
  char ip[kBindIpSize] = {};
  int32_t port = kDefaultSntpPort;
  SntpReplySettings reply;
};

SntpSettings read_sntp_settings() {
  SntpSettings settings;
  common::config_read_int("SNTP", "Active", settings.active);
  common::config_read_text("SNTP", "IP", settings.ip, sizeof settings.ip);
  common::config_read_int("SNTP", "Port", settings.port);
  // The correction holds for this run only; the file keeps the value read.
  if (settings.port < 1 || settings.port > kMaxSntpPort) settings.port = kDefaultSntpPort;
  int32_t standard = 0;
  common::config_read_int("SNTP", "Standard", standard);
  settings.reply.standard = standard == 1;
  common::config_read_int("SNTP", "Stratum", settings.reply.stratum);
  if (settings.reply.stratum < kMinStratum || settings.reply.stratum > kMaxStratum) {
    settings.reply.stratum = kDefaultStratum;
  }
  common::set_view_add_int("[SNTP]", "Active", settings.active);
  if (settings.ip[0] != '\0') common::set_view_add("", "IP", settings.ip);
  common::set_view_add_int("", "Port", settings.port);
  common::set_view_add_int("", "Standard", standard);
  common::set_view_add_int("", "Stratum", settings.reply.stratum);
  common::set_view_add_item("", "");
  return settings;
}

}  // namespace

int sntp_server_run(common::WorkerThread& self) {
  const SntpSettings settings = read_sntp_settings();
  if (settings.active != 1) return 0;
  common::UdpSocket socket;
  if (!common::udp_service_open(socket, "SNTP Server", settings.ip,
                                static_cast<uint16_t>(settings.port), kReceiveTimeoutMs)) {
    return 0;
  }
  common::log_event("Start SNTP Server (port %d)", settings.port);
  uint8_t receive[kReceiveSize];
  uint8_t reply[kSntpPacketSize];
  while (common::worker_running(self)) {
    common::SockAddr from{};
    const int n = common::worker_receive(self, socket, receive, sizeof receive, &from);
    if (n <= 0) continue;
    common::metrics_count(common::Counter::kSntpDatagrams);
    const size_t length = sntp_build_reply(receive, static_cast<size_t>(n), from, settings.reply, reply);
    if (length > 0) (void)socket.send_to(reply, length, from);
  }
  return 0;
}

}  // namespace tenvarix::sntp

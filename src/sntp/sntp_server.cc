#include "sntp/sntp_server.h"

#include <cstdint>

#include "common/config_store.h"
#include "common/event_log.h"
#include "common/service_loop.h"
#include "common/udp_socket.h"
#include "sntp/sntp_reply.h"

namespace tenvarix::sntp {
namespace {

constexpr int32_t kDefaultSntpPort = 123;  // RFC 4330 §4
constexpr int32_t kMaxSntpPort = 65520;
constexpr size_t kBindIpSize = 254;  // "IP" is read as text of 253
constexpr size_t kReceiveSize = 2048;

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
  // A stratum outside 1 to 15 falls back to 2, so 0 and 300 both become 2. This also keeps the
  // later cast to a single wire byte lossless.
  if (settings.reply.stratum < kMinStratum || settings.reply.stratum > kMaxStratum) {
    settings.reply.stratum = kDefaultStratum;
  }
  common::set_view_add_int("[SNTP]", "Active", settings.active);
  if (settings.ip[0] != '\0') common::set_view_add("", "IP", settings.ip);
  common::set_view_add_int("", "Port", settings.port);
  // Shown as read, unlike the corrected port and stratum: a value of 2 is listed as 2 but leaves
  // the standard form off, since only 1 switches it on.
  common::set_view_add_int("", "Standard", standard);
  common::set_view_add_int("", "Stratum", settings.reply.stratum);
  common::set_view_add_item("", "");
  return settings;
}

}  // namespace

void sntp_server_run(common::WorkerThread& self) {
  const SntpSettings settings = read_sntp_settings();
  if (settings.active != 1) return;
  common::UdpSocket socket;
  if (!common::service_socket_open(socket, "SNTP Server", settings.ip, static_cast<uint16_t>(settings.port))) {
    return;
  }
  common::log_event("Start SNTP Server (port %d)", settings.port);
  char receive[kReceiveSize + 1];  // the loop ends each datagram with a NUL
  uint8_t reply[kSntpPacketSize];
  common::serve_datagrams(self, socket, receive, kReceiveSize, common::Counter::kSntpDatagrams,
                          [&](size_t n, const common::SockAddr& from) {
                            const auto* request = reinterpret_cast<const uint8_t*>(receive);
                            const size_t length = sntp_build_reply(request, n, from, settings.reply, reply);
                            if (length > 0) (void)socket.send_to(reply, length, from);
                          });
}

}  // namespace tenvarix::sntp

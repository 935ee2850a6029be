/*
 * Formats the notify text and sends it to the configured address. send_notify does not check that
 * address itself, so its caller asks notify_target_complete first.
 */
#include "devices/notify.h"

#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"

namespace tenvarix::devices {

bool notify_target_complete() {
  const channels::SiteConfig& config = channels::site_config();
  return config.notify_active && config.notify_addr.sin_port != 0 && config.notify_addr.sin_addr.s_addr != 0;
}

size_t format_notify(char* out, int index, const char* motion, const char* free_flag) {
  // The text numbers channels from 1: index 0 goes out as Channel=1.
  return common::format_len(out, kNotifySize, "$$$$$[QL-640]:\r\nChannel=%d\r\nMotion=%s\r\nFree=%s\r\n", index + 1,
                            motion, free_flag);
}

void send_notify(int index, const char* motion, const char* free_flag) {
  char datagram[kNotifySize];
  const size_t length = format_notify(datagram, index, motion, free_flag);
  (void)channels::sip_send(datagram, length, channels::site_config().notify_addr);
}

}  // namespace tenvarix::devices

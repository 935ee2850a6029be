// The devices' acknowledgements of SMS jobs: eight characters that are not
// examined, "ack:" and the acknowledged number, with nothing after it.
#pragma once

#include "common/udp_socket.h"

namespace tenvarix::sms {

// True when sender's IPv4 address is the device address of some configured
// SMS channel (mobile_mode 1); the port is not compared, since a device
// answers from whichever of its ports it likes.
[[nodiscard]] bool is_sms_device_host(const common::SockAddr& sender);

// number is the text after "ack:". Logs "rx_kxsms_ack(): pt=%s"; when sender
// is an SMS device, stops every job whose number equals it exactly, logging
// " n=%d" (255 minus the slot) for each.
void rx_kxsms_ack(const char* number, const common::SockAddr& sender);

}  // namespace tenvarix::sms

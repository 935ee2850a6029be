// Device status reports ("###KXVOIP-REPORT:"), bare or inside a MESSAGE.
#pragma once

#include "common/udp_socket.h"

namespace tenvarix::devices {

// Applies a report to its channel; always returns 0 (a report gets no reply).
int handle_device_report(const char* text, const common::SockAddr& sender);

}  // namespace tenvarix::devices

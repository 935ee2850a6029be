// The text of a transport address in the STUN server's log lines.
#pragma once

#include <cstddef>

#include "stun/stun_message.h"

namespace tenvarix::stun {

constexpr size_t kStunAddressTextSize = 22;  // "255.255.255.255:65535" and the NUL

// "%d.%d.%d.%d:%d": the four octets, then the port.
void stun_address_text(const StunAddress& address, char (&out)[kStunAddressTextSize]);

}  // namespace tenvarix::stun

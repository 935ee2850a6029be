/*
 * Formats a host-order IPv4 address and port as text, taking the first octet from the top byte.
 */
#include "stun/stun_address_text.h"

#include <cstdio>

namespace tenvarix::stun {

void stun_address_text(const StunAddress& a, char (&out)[kStunAddressTextSize]) {
  snprintf(out, sizeof out, "%u.%u.%u.%u:%u", (a.ip >> 24) & 0xFFu, (a.ip >> 16) & 0xFFu, (a.ip >> 8) & 0xFFu,
           a.ip & 0xFFu, static_cast<unsigned>(a.port));
}

}  // namespace tenvarix::stun

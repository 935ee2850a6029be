// The [Stun] settings group and the server's own IPv4 address.
#pragma once

#include <cstdint>

#include "stun/stun_request.h"

namespace tenvarix::stun {

constexpr uint16_t kDefaultStunPort1 = 3478;  // RFC 3489 §8.1

struct StunSettings {
  uint16_t port1;  // in force: 0 in the file means 3478
  uint16_t port2;  // in force: 0 in the file means port1 + 1
  StunAccount account;
  uint16_t reflect_per_second;     // answers per second to addresses other than the requester's
  uint16_t per_source_per_second;  // answers per second to any one requester's address; 0: no bound
  bool rfc5389;                    // also answer RFC 5389 Binding Requests (cookie) as that RFC says
};

// The 0 rules of Port1 and Port2, applied to the values as read.
void stun_resolve_ports(uint16_t port1_read, uint16_t port2_read, uint16_t& port1, uint16_t& port2);

// Reads Port1, Port2, ReflectPerSecond, Rfc5389, PerSourcePerSecond, TestUser
// and TestPassword (write-back as read), writes the Set view rows of the
// ports, ReflectPerSecond, Rfc5389 and PerSourcePerSecond (never the account)
// and applies the 0 rules.
StunSettings stun_read_settings();

// Where the own address text comes from; the SIP server's own_ip unless a
// test installs another source (nullptr restores it).
using OwnIpSource = const char* (*)();
void stun_set_own_ip_source(OwnIpSource source);

// The own address, host order: a text beginning with a digit is a dotted
// address, any other is a host name; an empty, malformed or unresolvable one
// falls back to the host's first interface address (0 when it has none).
uint32_t stun_own_address();

}  // namespace tenvarix::stun

// The host's own IPv4 addresses, the way the services discover them.
#pragma once

#include <cstddef>

namespace tenvarix::common {

constexpr int kMaxHostAddresses = 16;
constexpr size_t kDottedMax = 16;  // "255.255.255.255" and a NUL

// Fills up to `max` dotted addresses of the host's interfaces that are up, in
// interface order, non-loopback addresses first and loopback ones last, so
// that a loopback-only namespace yields 127.0.0.1. Returns the count (0 when
// the host has none).
int host_ipv4_addresses(char (*out)[kDottedMax], int max);

}  // namespace tenvarix::common

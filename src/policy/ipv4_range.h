// IPv4 address ranges as an operator writes them: "a.b.c.d" for one host or
// "a.b.c.d/n" for a network of prefix length n (0 to 32).
#pragma once

#include <cstdint>
#include <string_view>

namespace tenvarix::policy {

struct Ipv4Range {
  uint32_t network = 0;  // host order, already masked
  uint32_t mask = 0;     // host order; 0 for "/0", which holds every address
};

// Strict dotted-quad form only (four decimal octets 0..255 without leading
// zeros; no short forms, no blanks inside), so that a typo is refused
// rather than read as some other network. Bits of the address below the
// prefix are cleared ("10.1.2.3/8" is 10.0.0.0/8). False for anything else;
// out is then unchanged.
[[nodiscard]] bool parse_ipv4_range(std::string_view text, Ipv4Range& out);

// ip in host order.
inline bool range_contains(const Ipv4Range& range, uint32_t ip) { return (ip & range.mask) == range.network; }

}  // namespace tenvarix::policy

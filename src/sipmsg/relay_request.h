// The copy of a request that the system relays (add_via; RFC 3261 16.6,
// 16.11): its own Via on top, the previous hop's Via completed with where
// the request really came from (received, and rport when asked, RFC 3261
// 18.2.1 and RFC 3581 4), so that the answer can go back there, and
// Max-Forwards one lower. Nothing else changes; the body is never touched.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/udp_socket.h"

namespace tenvarix::sipmsg {

constexpr int kMaxForwardsAdded = 70;  // for a request that carries none (16.6 step 3)

// The Max-Forwards value of the request's header section; -1 without one
// (or with no number in it).
[[nodiscard]] int max_forwards_value(std::string_view message);

// Writes the relayed copy of `message`, which came from `source`, into out
// (capacity size, at most kViaMessageSize): "Via: SIP/2.0/UDP
// <sent_by>;branch=<branch>" above the first Via of the header section, that
// Via's first value completed, and the Max-Forwards lowered by one (or
// "Max-Forwards: 70" added at the end of the header section). Returns 1; 0
// with out emptied when there is no "SIP/2.0", no Via before the body, or a
// result that does not fit.
// The first Via's name is read in any letter case and with white space
// before its colon (RFC 3261 7.3.1); the compact form "v" is not.
[[nodiscard]] int add_via(char* out, size_t size, const char* message, const char* sent_by, const char* branch,
                          const common::SockAddr& source);

// What add_via made of a message: added, refused as malformed (whatever the
// room), or refused for want of room.
enum class ViaResult { kAdded, kMalformed, kTooLarge };
[[nodiscard]] ViaResult add_via_result(char* out, size_t size, const char* message, const char* sent_by,
                                       const char* branch, const common::SockAddr& source);

}  // namespace tenvarix::sipmsg

// The values of a message's Via headers (RFC 3261 20.42), read in place:
// "SIP/2.0/UDP host[:port];params", in order across the header lines named
// "Via" (in any letter case, white space allowed before the colon, RFC 3261
// 7.3.1; not the compact "v") and the commas inside them. Views point into
// the message, which must outlive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/udp_socket.h"

namespace tenvarix::sipmsg {

struct ViaValue {
  std::string_view text;     // the whole value, without the blanks around it
  std::string_view sent_by;  // "host" or "host:port"
  std::string_view host;
  uint16_t port = 0;  // 0: the sent-by names none
  std::string_view branch;
  std::string_view received;
  bool rport_asked = false;  // ";rport" without a value (RFC 3581)
  uint16_t rport = 0;        // the value of ";rport=", 0 for none
};

// The position of the line break in front of the first Via header of the
// header section, or npos when the section ends without one (a Via past the
// empty line is body text).
size_t first_via_line(std::string_view message);
// The first `count` Via values of the header section, in order, into out;
// returns how many there were (fewer at a value without a sent-by).
int via_values(std::string_view message, ViaValue* out, int count);
// The n-th Via value (0: the topmost, at most the 8th). False when the
// message has fewer, or a value without a sent-by.
[[nodiscard]] bool via_value(std::string_view message, int n, ViaValue& out);

// The topmost Via value under either name, the long one or the compact "v"
// (RFC 3261 7.3.3), for matching a peer's answer to a transaction the system
// started itself, however the peer writes its header names. False as
// via_value. The relay's own reading above stays with the long name.
[[nodiscard]] bool top_via_any_form(std::string_view message, ViaValue& out);

// Where a response goes back to the hop that wrote `via` (RFC 3261 18.2.2,
// RFC 3581 4): the received address, else the sent-by host; the rport
// value, else the sent-by port, else 5060. False when that host is no dotted
// IPv4 address (no name is looked up on the call path).
[[nodiscard]] bool via_reply_address(const ViaValue& via, common::SockAddr& out);

// Where a response will go back to the hop that wrote `via` on a request
// that came from `source`, once add_via has completed that Via: the source
// address (or the Via's own received), at the source port when rport was
// asked, else at the rport, sent-by port or 5060. False when a received the
// Via already held is no dotted address.
[[nodiscard]] bool relayed_reply_address(const ViaValue& via, const common::SockAddr& source, common::SockAddr& out);

// Copies message into out (capacity size) without the Via value `via`, read
// from this very message: the whole line with the line break before it when
// the value stands alone on it, else the value and the comma after it.
// Returns 1; 0 with out emptied when `via` is not in the message or the
// result does not fit.
[[nodiscard]] int remove_via(char* out, size_t size, const char* message, const ViaValue& via);

}  // namespace tenvarix::sipmsg

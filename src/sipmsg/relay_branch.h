// The branch of the Via that a stateless relay puts on each request it
// forwards (RFC 3261 16.11): a keyed hash of what names the incoming
// transaction, so that every copy of one transaction (a retransmission, the
// CANCEL of an INVITE, the ACK of a non-2xx answer) leaves under the same
// branch and every other transaction (a re-INVITE, a BYE, the ACK of a 2xx)
// under a new one, without any state kept. Form: "z9hG4bK-" and 16
// lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/udp_socket.h"
#include "sipmsg/keyed_hash.h"
#include "sipmsg/via_header.h"

namespace tenvarix::sipmsg {

constexpr size_t kRelayBranchSize = 25;  // "z9hG4bK-" + 16 digits + NUL

// The branch for `request` whose top Via carries no magic cookie "z9hG4bK"
// (RFC 3261 8.1.1.7; with it, relay_branch_of_via): the top Via, the To and From tags, the
// Call-ID, the Request-URI and the CSeq number do (the method is left out,
// so that a CANCEL matches its INVITE). False, with out empty, for a request
// without a Via or an out of fewer than kRelayBranchSize bytes.
[[nodiscard]] bool relay_branch(const HashKey& key, std::string_view request, char* out, size_t size);

// The branch for a request whose top Via `via` carries the cookie: a hash
// of its sent-by and branch, and of `reply_to`, where the response goes
// back (relayed_reply_address). A response still holds that Via, completed,
// below the relay's own: the relay tells its own Via from it without any
// state, and a response whose Via below was altered to lead elsewhere no
// longer matches. False, with out empty, without the cookie.
[[nodiscard]] bool relay_branch_of_via(const HashKey& key, const ViaValue& via, const common::SockAddr& reply_to,
                                       char* out, size_t size);

// The branch of the attempt-th resend of a transaction whose first copy left
// under `first` (attempt 0 gives `first` itself): one transaction sent on
// to another next hop leaves there under a branch of its own. False, with out
// empty, for an out of fewer than kRelayBranchSize bytes or a negative attempt.
[[nodiscard]] bool relay_attempt_branch(const HashKey& key, std::string_view first, int attempt, char* out,
                                        size_t size);

// "z9hG4bK-" followed by exactly 16 lower-case hexadecimal digits.
[[nodiscard]] bool has_relay_branch_form(std::string_view branch);

}  // namespace tenvarix::sipmsg

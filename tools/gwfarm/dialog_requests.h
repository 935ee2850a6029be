// The channel's own requests inside the dialog of its call (the BYE and the
// re-INVITEs it sends, the ACK of their 2xx): built as the UAS of the INVITE
// holds the dialog (RFC 3261 12.2.1.1), sent from the channel's SIP port to
// the dialog's next hop, and their responses told apart by the top Via, as a
// real stack does (17.1.3).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

#include "farm.h"

namespace gwfarm {

// Where the dialog's requests go: the first entry of the route set (every
// proxy that record-routed is loose-routing here), else the remote target
// (the INVITE's Contact). False when neither names a loopback address.
[[nodiscard]] bool dialog_next_hop(const Farm& farm, int ch, sockaddr_in& to);

// A request of the channel's dialog into `out`: method, a fresh branch
// (written to `branch`, kBranchMax bytes) unless `reuse_branch` is given,
// CSeq `cseq`, and `body` as SDP when not empty.
void build_own_request(Farm& farm, int ch, std::string_view method, uint32_t cseq, std::string_view body, char* branch,
                       const char* reuse_branch, Datagram& out);

// True when the response's top Via is the one the channel wrote on a request
// under `branch`: its own host and SIP port, and that branch.
[[nodiscard]] bool is_own_response(const Farm& farm, int ch, std::string_view response, const char* branch);

// The channel's SDP with the media direction ("sendrecv", "sendonly",
// "recvonly", "inactive"); every body has a new version (RFC 4566 o=).
void build_sdp(Farm& farm, int ch, const char* direction, Datagram& out);

// The direction that answers an offer (RFC 3264 6.1): sendonly gives
// recvonly, recvonly sendonly, inactive inactive, anything else sendrecv.
const char* answer_direction(std::string_view offer);

}  // namespace gwfarm

// Failover: a call whose channel's device answers the INVITE with one of the
// [Failover] Codes (or sends nothing within NoAnswerMs) is acknowledged or
// cancelled towards that device and sent on to the next idle voice channel,
// while the PBX keeps its one transaction. The PBX sees the provisional
// answers and then the final answer of the channel that took the call; when
// Tries channels failed or none is idle, the last device's answer unchanged.
//
// When the last channel allowed stays silent for NoAnswerMs it is cancelled
// like the others and the PBX gets "408 Request Timeout" from the system
// (RFC 3261 16.8: a proxy whose branch times out answers 408 itself).
//
// State: kFailoverSlots fixed records, each with the PBX's INVITE text (to
// resend it) and the set of channels tried. With every slot taken a new call
// is not watched: its answers reach the PBX as without failover. One sender
// (a PBX host, any port) holds at most kFailoverSlotsPerSender of them, so
// that calls whose failures are never acknowledged cannot take failover away
// from everybody else. Only the SIP server thread calls these functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channels/channel_table.h"
#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::failover {

constexpr int kFailoverSlots = 64;
// How long a call whose failure went to the PBX stays watched for the PBX's
// ACK of it (RFC 3261 17.1.1.2 Timer D at its largest) and how long any
// watched call at most.
constexpr uint32_t kFailoverAnsweredKeepMs = 32000;
constexpr uint32_t kFailoverCallKeepMs = 300000;
// The places one sender may hold; the rest stay for the others.
constexpr int kFailoverSlotsPerSender = kFailoverSlots * 3 / 4;

// The routing decision: a new call's INVITE (the PBX's text) went to channel
// `index`. With failover on, the call is watched from now on: true. False
// with failover off, an INVITE too long to keep, or every slot taken.
bool failover_begin(const char* call_id, const char* invite, const common::SockAddr& pbx, int index);

enum class FailoverVerdict {
  kNotWatched,  // the relay's usual path applies
  kSend,        // reply holds the system's own datagram (an ACK) to send
  kRelayed,     // reply holds the answer relayed on to the PBX: the call's
                // other features are to see it as any relayed answer
  kDrop,        // nothing is to be sent
};
// The response path: a device's answer in a watched call. A failed attempt
// gets its ACK in reply, and the call's INVITE has then gone to the next
// channel; any other answer of the current attempt is relayed to the PBX.
// The call's headers are read under their long or their compact names
// (RFC 3261 7.3.3), so that the ACK reaches a device that writes the short
// ones.
FailoverVerdict failover_on_response(routing::SipReply& reply, const char* text, const common::SockAddr& sender);

// For a PBX request of a watched call that belongs to its INVITE transaction
// (a retransmission, the CANCEL, the ACK of a failure): the branch of the
// attempt now in progress, into out; false for any other request, whose
// branch the relay derives as usual. A CANCEL also ends the moving on.
[[nodiscard]] bool failover_request_branch(const char* text, const common::SockAddr& sender, char* out, size_t size);

// One turn of the SIP loop at `now_ms` (tick_ms): cancels and moves on the
// calls whose device stayed silent for NoAnswerMs, and ends the watch of
// calls past their keep time. Returns the ms after now_ms at which the next
// of those falls due; -1 while no call is watched.
int failover_tick(uint32_t now_ms);

int failover_watched_calls();  // tests
void failover_reset_for_test();

}  // namespace tenvarix::failover

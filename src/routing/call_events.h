// The call path's seam: the one table through which optional features,
// each in a folder of its own, take part in the life of the SIP server and
// of each call, so that routing names none of them. A feature fills one
// CallFeature record (nullptr: it does not take that point) and app/
// registers it at start, before the SIP server thread runs; from then on
// the table is only read, by any thread.
//
// Order: every point calls the hooks in the order of registration, which
// app/ fixes in one place (app/call_features.cc). A point with a verdict
// (response_received, request_branch) stops at the first hook that decides;
// every other point calls all of them. A feature that takes a call over
// (call_routed) changes only who relays that call's INVITE transaction:
// every feature still sees each of the call's events, whichever feature
// relays them, because a hook that relays a message on its own path says so
// (ResponseVerdict::kRelayed, call_events_relayed) and the seam then hands
// it to every feature as relayed.
//
// Cost: with nothing registered each point is one test of a count; the sent
// observer of the SIP socket stays unset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channels/channel_table.h"
#include "common/udp_socket.h"
#include "routing/sip_reply.h"

namespace tenvarix::routing {

constexpr int kMaxCallFeatures = 8;
// A loop_turn result: the feature needs no turn of its own before the next
// datagram.
constexpr int kNoTurnNeeded = -1;

// A response that reached the SIP port, before the relay looks at it.
struct ReceivedResponse {
  SipReply& reply;  // where a hook that sends something puts it
  const char* text;
  const common::SockAddr& sender;
  int index;  // the channel holding its Call-ID as it arrived; -1 for none
};

enum class ResponseVerdict : uint8_t {
  kPass,      // not this feature's: the next one, then the relay's usual path
  kSend,      // reply holds a datagram of the feature's own (an ACK), not a relay
  kRelayed,   // reply holds the response relayed on to reply.to for its call
  kAbsorbed,  // the response ends here; nothing is sent
};

// A new call's INVITE from the PBX, sent on to its first channel.
struct RoutedCall {
  int index;
  const char* call_id;
  const char* invite;  // as the PBX sent it
  common::SockAddr pbx;
  const char* taken_by;  // the feature that took the call over so far; nullptr for none
};

// A message of a routed call relayed to the other side, either way.
struct RelayedMessage {
  int index;
  channels::ForwardDirection direction;
  const char* text;  // as received, before the relay rewrite
  bool response;     // a "SIP/2.0 " text
};

struct LoopTurn {
  uint32_t now_ms;      // tick_ms
  bool after_datagram;  // the turn follows a datagram (not a wake or a time-out)
};

// Every hook is optional: nullptr (the default) leaves that point to the
// other features.
struct CallFeature {
  const char* name = "";
  // SIP server start, after the site configuration, before the socket:
  // reads the feature's settings and adds its Set-view rows.
  void (*load_settings)(int channel_count) = nullptr;
  // The SIP socket is open; the other threads do not send on it yet.
  void (*server_started)(const common::UdpSocket& sip_socket) = nullptr;
  // The SIP loop has ended and its last datagrams and Log lines are out.
  void (*server_stopped)() = nullptr;
  // Each datagram of the SIP port as received, before anything reads it.
  void (*datagram_received)(const char* text, size_t length, const common::SockAddr& from) = nullptr;
  // Each SIP response, before the relay's usual path.
  ResponseVerdict (*response_received)(const ReceivedResponse& response) = nullptr;
  // A request on its way to the device side: true, with the branch in out
  // (size bytes), when the feature moved the request's transaction to
  // another next hop; false to leave the branch to the relay.
  bool (*request_branch)(const char* text, const common::SockAddr& sender, char* out, size_t size) = nullptr;
  // A channel was taken for a call: its first channel, or the next one a
  // feature moved it to.
  void (*call_placed)(int index) = nullptr;
  // The new call's INVITE went to its first channel. True: the feature
  // takes over the call's INVITE transaction (the later ones see taken_by).
  bool (*call_routed)(const RoutedCall& call) = nullptr;
  // Every message of a routed call relayed, the first INVITE included.
  void (*message_relayed)(const RelayedMessage& message) = nullptr;
  // A device's report set the channel's state.
  void (*channel_reported)(int index) = nullptr;
  // Every turn of the SIP loop: the ms after now_ms by which the feature
  // needs its next turn, or kNoTurnNeeded. The loop sleeps until the
  // earliest that any feature names.
  int (*loop_turn)(const LoopTurn& turn) = nullptr;
  // Every datagram the SIP socket sent, from whichever thread sent it.
  void (*datagram_sent)(const void* data, size_t size, const common::SockAddr& to) = nullptr;
};

// At start, before the SIP server thread runs. False (nothing registered)
// when kMaxCallFeatures are registered already.
[[nodiscard]] bool register_call_feature(const CallFeature& feature);
// Forgets every feature and unsets the socket's observer (tests).
void clear_call_features();

// The points, each called by the one place of the call path that owns the
// moment.
void call_events_load_settings(int channel_count);
void call_events_server_started(const common::UdpSocket& sip_socket);
void call_events_server_stopped();
void call_events_received(const char* text, size_t length, const common::SockAddr& from);
// kPass when no feature decides. For kRelayed, every feature's
// message_relayed has seen the response when this returns.
[[nodiscard]] ResponseVerdict call_events_response(const ReceivedResponse& response);
[[nodiscard]] bool call_events_request_branch(const char* text, const common::SockAddr& sender, char* out, size_t size);
void call_events_call_placed(int index);
// The name of the feature that took the call over; nullptr for none.
const char* call_events_call_routed(const RoutedCall& call);
// Also for a feature that relayed a message of a call on its own path.
void call_events_relayed(const RelayedMessage& message);
void call_events_channel_reported(int index);
// Each turn of the SIP loop, at the tick_ms it reads (only when some feature
// takes turns): the least of the features' answers; kNoTurnNeeded when none
// needs one.
[[nodiscard]] int call_events_turn(bool after_datagram);

}  // namespace tenvarix::routing

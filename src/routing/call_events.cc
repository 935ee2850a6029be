#include "routing/call_events.h"

#include "channels/sip_socket.h"
#include "common/clock.h"

namespace tenvarix::routing {
namespace {

// One list per point, in registration order: a point walks only the hooks
// it has, and a point that no feature takes is a test of its count.
template <typename Hook>
struct HookList {
  Hook hooks[kMaxCallFeatures] = {};
  const char* names[kMaxCallFeatures] = {};
  int count = 0;

  void add(Hook hook, const char* name) {
    if (hook == nullptr) return;
    names[count] = name;
    hooks[count++] = hook;
  }
};

struct CallEventTable {
  int features = 0;
  HookList<decltype(CallFeature::load_settings)> load_settings;
  HookList<decltype(CallFeature::server_started)> server_started;
  HookList<decltype(CallFeature::server_stopped)> server_stopped;
  HookList<decltype(CallFeature::datagram_received)> datagram_received;
  HookList<decltype(CallFeature::response_received)> response_received;
  HookList<decltype(CallFeature::request_branch)> request_branch;
  HookList<decltype(CallFeature::call_placed)> call_placed;
  HookList<decltype(CallFeature::call_routed)> call_routed;
  HookList<decltype(CallFeature::message_relayed)> message_relayed;
  HookList<decltype(CallFeature::channel_reported)> channel_reported;
  HookList<decltype(CallFeature::loop_turn)> loop_turn;
  HookList<decltype(CallFeature::datagram_sent)> datagram_sent;
};

// Written only before the SIP server thread starts (and between tests);
// read-only while any thread sends or relays.
CallEventTable g_table;

template <typename Hook, typename... Args>
void call_each(const HookList<Hook>& list, const Args&... args) {
  for (int i = 0; i < list.count; ++i) list.hooks[i](args...);
}

// The SIP socket's one observer, whichever thread sent.
void report_sent(const void* data, size_t size, const common::SockAddr& to) {
  call_each(g_table.datagram_sent, data, size, to);
}

}  // namespace

bool register_call_feature(const CallFeature& f) {
  if (g_table.features == kMaxCallFeatures) return false;
  ++g_table.features;
  g_table.load_settings.add(f.load_settings, f.name);
  g_table.server_started.add(f.server_started, f.name);
  g_table.server_stopped.add(f.server_stopped, f.name);
  g_table.datagram_received.add(f.datagram_received, f.name);
  g_table.response_received.add(f.response_received, f.name);
  g_table.request_branch.add(f.request_branch, f.name);
  g_table.call_placed.add(f.call_placed, f.name);
  g_table.call_routed.add(f.call_routed, f.name);
  g_table.message_relayed.add(f.message_relayed, f.name);
  g_table.channel_reported.add(f.channel_reported, f.name);
  g_table.loop_turn.add(f.loop_turn, f.name);
  g_table.datagram_sent.add(f.datagram_sent, f.name);
  channels::set_sip_sent_observer(g_table.datagram_sent.count > 0 ? report_sent : nullptr);
  return true;
}

void clear_call_features() {
  channels::set_sip_sent_observer(nullptr);
  g_table = CallEventTable{};
}

void call_events_load_settings(int channel_count) { call_each(g_table.load_settings, channel_count); }

void call_events_server_started(const common::UdpSocket& sip_socket) { call_each(g_table.server_started, sip_socket); }

void call_events_server_stopped() { call_each(g_table.server_stopped); }

void call_events_received(const char* text, size_t length, const common::SockAddr& from) {
  call_each(g_table.datagram_received, text, length, from);
}

ResponseVerdict call_events_response(const ReceivedResponse& response) {
  const auto& list = g_table.response_received;
  for (int i = 0; i < list.count; ++i) {
    const ResponseVerdict verdict = list.hooks[i](response);
    if (verdict == ResponseVerdict::kPass) continue;
    if (verdict == ResponseVerdict::kRelayed && response.index >= 0) {
      call_events_relayed({.index = response.index,
                           .direction = channels::ForwardDirection::kTowardsCaller,
                           .text = response.text,
                           .response = true});
    }
    return verdict;
  }
  return ResponseVerdict::kPass;
}

bool call_events_request_branch(const char* text, const common::SockAddr& sender, char* out, size_t size) {
  const auto& list = g_table.request_branch;
  for (int i = 0; i < list.count; ++i) {
    if (list.hooks[i](text, sender, out, size)) return true;
  }
  return false;
}

void call_events_call_placed(int index) { call_each(g_table.call_placed, index); }

const char* call_events_call_routed(const RoutedCall& call) {
  const auto& list = g_table.call_routed;
  if (list.count == 0) return nullptr;
  RoutedCall seen = call;
  for (int i = 0; i < list.count; ++i) {
    // A call has one owner: the first feature that takes it.
    if (list.hooks[i](seen) && seen.taken_by == nullptr) seen.taken_by = list.names[i];
  }
  return seen.taken_by;
}

void call_events_relayed(const RelayedMessage& message) { call_each(g_table.message_relayed, message); }

void call_events_channel_reported(int index) { call_each(g_table.channel_reported, index); }

int call_events_turn(bool after_datagram) {
  const auto& list = g_table.loop_turn;
  if (list.count == 0) return kNoTurnNeeded;
  const LoopTurn turn{.now_ms = common::tick_ms(), .after_datagram = after_datagram};
  int earliest = kNoTurnNeeded;
  for (int i = 0; i < list.count; ++i) {
    const int wait = list.hooks[i](turn);
    if (wait >= 0 && (earliest < 0 || wait < earliest)) earliest = wait;
  }
  return earliest;
}

}  // namespace tenvarix::routing

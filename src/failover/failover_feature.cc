/*
 * Connects the failover call watch to the relay's feature hooks and to settings reload: a routed
 * call enters the watch, later answers and PBX requests are matched against it, and loop turns run
 * its timers.
 */
#include "failover/failover_feature.h"

#include <memory>

#include "failover/failover.h"
#include "failover/failover_settings.h"

namespace tenvarix::failover {
namespace {

routing::ResponseVerdict response_received(const routing::ReceivedResponse& response) {
  switch (failover_on_response(response.reply, response.text, response.sender)) {
    case FailoverVerdict::kNotWatched:
      return routing::ResponseVerdict::kPass;
    case FailoverVerdict::kSend:
      return routing::ResponseVerdict::kSend;
    // Every feature then sees the answer as relayed, whichever path relayed it.
    case FailoverVerdict::kRelayed:
      return routing::ResponseVerdict::kRelayed;
    case FailoverVerdict::kDrop:
      return routing::ResponseVerdict::kAbsorbed;
  }
  // The switch has no default, so a compiler can warn about an unhandled new verdict; a value
  // outside the enum passes.
  return routing::ResponseVerdict::kPass;
}

bool call_routed(const routing::RoutedCall& call) {
  // A call with taken_by set gets no failover record here.
  if (call.taken_by != nullptr) return false;
  return failover_begin(call.call_id, call.invite, call.pbx, call.index);
}

// Passes on the ms until the next deadline, or -1 with nothing watched: 200 ms into a 500 ms
// silence limit gives 300.
int loop_turn(const routing::LoopTurn& turn) { return failover_tick(turn.now_ms); }

constexpr routing::CallFeature kFeature{
    .name = "failover",
    // No load_settings: [Failover] is one of the reloadable settings
    // (failover_settings_group), which the start reads with the site.
    .response_received = response_received,
    .request_branch = failover_request_branch,
    .call_routed = call_routed,
    .loop_turn = loop_turn,
};

constexpr reload::ReloadableGroup kSettings{
    .name = "failover",
    .load = [](int) { load_failover_settings(); },
    .read = [](int) -> std::shared_ptr<void> {
      // Filled apart from the active settings, which change only in install; its cast relies on
      // this exact type behind the void pointer.
      auto settings = std::make_shared<FailoverSettings>();
      read_failover_settings(*settings);
      return settings;
    },
    .install = [](const void* value, int) { set_failover_settings(*static_cast<const FailoverSettings*>(value)); },
};

}  // namespace

const routing::CallFeature& failover_feature() { return kFeature; }
const reload::ReloadableGroup& failover_settings_group() { return kSettings; }

}  // namespace tenvarix::failover

#include "simcare/simcare_feature.h"

#include <memory>

#include "simcare/call_limit.h"
#include "simcare/sim_care.h"
#include "simcare/simcare_settings.h"

namespace tenvarix::simcare {
namespace {

void note_relayed(const routing::RelayedMessage& message) {
  if (message.response) note_response_relayed(message.index, message.text, message.direction);
}

// Its work waits for the SIP port's traffic: a datagram's turn, never a
// wake of its own.
int sim_care_turn(const routing::LoopTurn& turn) {
  if (turn.after_datagram) sim_care_tick();
  return routing::kNoTurnNeeded;
}

constexpr routing::CallFeature kSimCare{
    .name = "sim care",
    // No load_settings: [SimLimit] and [Quality] are reloadable settings
    // (sim_care_settings_group), which the start reads with the site.
    .server_stopped = stop_sim_care,
    .call_placed = note_call_placed,
    .message_relayed = note_relayed,
    .channel_reported = note_channel_reported,
    .loop_turn = sim_care_turn,
};

routing::ResponseVerdict take_bye_answer(const routing::ReceivedResponse& response) {
  return take_limit_bye_answer(response.index, response.text) ? routing::ResponseVerdict::kAbsorbed
                                                              : routing::ResponseVerdict::kPass;
}

void note_message(const routing::RelayedMessage& message) {
  note_call_message(message.index, message.direction, message.text);
}

int limit_turn(const routing::LoopTurn& turn) { return call_limit_turn(turn.now_ms); }

constexpr routing::CallFeature kCallLimit{
    .name = "call limit",
    .response_received = take_bye_answer,
    .message_relayed = note_message,
    .loop_turn = limit_turn,
};

// Per channel: a reload also counts the channels it adds.
constexpr reload::ReloadableGroup kSimCareSettings{
    .name = "sim care",
    .load = start_sim_care,
    .read = [](int channel_count) -> std::shared_ptr<void> {
      auto settings = std::make_shared<SimCareSettings>();
      read_simcare_settings(*settings, channel_count);
      return settings;
    },
    .install =
        [](const void* value, int channel_count) {
          install_simcare_settings(*static_cast<const SimCareSettings*>(value));
          sim_care_reloaded(channel_count);
        },
};

constexpr reload::ReloadableGroup kCallLimitSettings{
    .name = "call limit",
    .load = [](int) { load_call_limit_settings(); },
    .read = [](int channel_count) -> std::shared_ptr<void> {
      auto settings = std::make_shared<CallLimitSettings>();
      read_call_limit_settings(*settings, channel_count);
      return settings;
    },
    .install = [](const void* value,
                  int) { install_call_limit_settings(*static_cast<const CallLimitSettings*>(value)); },
};

}  // namespace

const routing::CallFeature& sim_care_feature() { return kSimCare; }
const routing::CallFeature& call_limit_feature() { return kCallLimit; }
const reload::ReloadableGroup& sim_care_settings_group() { return kSimCareSettings; }
const reload::ReloadableGroup& call_limit_settings_group() { return kCallLimitSettings; }

}  // namespace tenvarix::simcare

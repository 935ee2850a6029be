#include "simcare/simcare_feature.h"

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
    // (reload/reloadable_settings), which the start reads with the site.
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

}  // namespace

const routing::CallFeature& sim_care_feature() { return kSimCare; }
const routing::CallFeature& call_limit_feature() { return kCallLimit; }

}  // namespace tenvarix::simcare

/*
 * Sorts a channel's state text into a StateKind by substring search; the tests run in a fixed
 * order and the first hit wins, so a text holding both "RING" and "END" is kRing.
 */
#include "channels/state_kind.h"

#include "sipmsg/text_search.h"

namespace tenvarix::channels {
namespace {

// Mixed case matches neither spelling: "Ring" ends as kOther.
bool contains_either(const char* text, const char* upper, const char* lower) {
  return sipmsg::find_text(text, upper) != nullptr || sipmsg::find_text(text, lower) != nullptr;
}

}  // namespace

StateKind state_kind_of(const char* state_text) {
  if (contains_either(state_text, "IDLE/1", "idle/1")) return StateKind::kIdle;
  if (contains_either(state_text, "LISTEN", "listen")) return StateKind::kListen;
  if (contains_either(state_text, "RING", "ring")) return StateKind::kRing;
  if (contains_either(state_text, "DIAL", "dial")) return StateKind::kDial;
  if (contains_either(state_text, "END", "end")) return StateKind::kEnd;
  if (sipmsg::find_text(state_text, "OFF") != nullptr) return StateKind::kOff;
  return StateKind::kOther;
}

}  // namespace tenvarix::channels

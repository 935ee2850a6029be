/*
 * Adapts the trace store to the call path's callbacks, turning a relayed message into plain
 * arguments and stamping it with the current UTC time.
 */
#include "calltrace/call_trace_feature.h"

#include "calltrace/call_trace.h"
#include "common/clock.h"

namespace tenvarix::calltrace {
namespace {

void load_settings(int) { (void)call_trace_load_settings(); }

void message_relayed(const routing::RelayedMessage& m) {
  call_trace_relayed(m.index, m.direction == channels::ForwardDirection::kTowardsDevice, m.text, common::utc_now_ms());
}

}  // namespace

const routing::CallFeature& call_trace_feature() {
  // Built on the first call and kept in static storage, so the returned reference stays valid.
  static const routing::CallFeature feature = [] {
    routing::CallFeature f;
    f.name = "call trace";
    f.load_settings = load_settings;
    f.message_relayed = message_relayed;
    return f;
  }();
  return feature;
}

}  // namespace tenvarix::calltrace

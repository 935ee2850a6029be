// The charts of the Channels view as JSON: the call counters per minute over
// the last hour (common/metrics_ring.h), the minute in progress and the
// counts since start, each with its answer ratio and all-busy rate.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace tenvarix::console {

// {"now_ms","started_ms","minute_ms","since_start":{...},"last_hour":{...},
//  "minutes":[{"start_ms","routed","answered","all_busy","failed"}...],"current":{...}}
// since_start and last_hour add "asr_percent" (answered of routed) and
// "all_busy_percent" (all-busy answers of every INVITE that got a channel or
// the all-busy answer); both 0 when nothing was counted.
nlohmann::json charts_json(int64_t now_ms);

}  // namespace tenvarix::console

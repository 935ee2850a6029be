// The /metrics page: Prometheus text exposition format 0.0.4.
#pragma once

#include <string>
#include <string_view>

namespace tenvarix::console {

// The channel counts of a summary text ("total:%d,idle:%d,...,unk:%d") as
// gauges, then the program's counters (common/metrics.h). A summary that is
// empty (no channel configured yet) gives no channel gauges.
std::string metrics_text(std::string_view summary);

}  // namespace tenvarix::console

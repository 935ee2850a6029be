// The /metrics page: Prometheus text exposition format 0.0.4.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tenvarix::console {

// The channel counts of a summary text ("total:%d,idle:%d,...,unk:%d") as
// gauges, then the program's counters (common/metrics.h).
//
// The summary's "busy" is every channel that is not idle, so it overlaps the
// other kinds; the gauges instead partition the channels, one series per
// kind, summing to tenvarix_channels: idle, listen, ring, dial, end, off as
// the summary counts them, and its unk split into busy (`just_taken`
// channels, whose state is exactly "INVITE/2": taken for a call that has not
// been answered yet) and other. A summary that is empty or cannot be read
// (no channel configured yet) gives every gauge as 0.
std::string metrics_text(std::string_view summary, int64_t just_taken);

}  // namespace tenvarix::console

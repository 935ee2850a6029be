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
// the summary counts them, and its unk split into invite (`just_taken`
// channels, whose state is exactly "INVITE/2": taken for a call that has not
// been answered yet) and other. The summary's busy is a gauge of its own,
// tenvarix_channels_busy, under the status bar's meaning. A summary that is
// empty or cannot be read (no channel configured yet) gives every gauge as 0.
// First comes tenvarix_build_info with `version`.
std::string metrics_text(std::string_view summary, int64_t just_taken, std::string_view version);

}  // namespace tenvarix::console

// Each channel's SIM care as the console shows it: usage against the limits,
// the quality figures, and why routing passes the channel over, as JSON for
// the read API and as per-channel series of /metrics. The one file of the
// console that reads SIM care.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tenvarix::console {

// {"configured": bool, "channels": [{"channel": n, "device": host, "group": "",
//  "usage": {...}, "limits": {...}, "quality": {"since_start": {...},
//  "last_hour": {...}}, "failures_in_row": n, "quarantined": bool,
//  "quarantine_left_s": n, "passed_over": ["limit", "quarantine",
//  "no device address", "silent"]}, ...]}
nlohmann::json channels_care_json();

// Appends the per-channel series, only while a SIM-care setting is on, so
// that /metrics is what it was without them.
void append_channel_care_metrics(std::string& out);

// The console's command: 1-based channel number. False when it was not in
// quarantine (or is no channel).
bool end_channel_quarantine(int channel_number);

}  // namespace tenvarix::console

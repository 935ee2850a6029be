// sim-usage.ini beside the executable: the usage counters kept across
// restarts, in the INI rules of the settings file and replaced atomically
// (never a half-written file). Only kept while some usage limit is set.
//
//   [Usage]        Day=yyyymmdd, Month=yyyymm (the period of the counters)
//   [DayMinutes]   "1", "2", ... per channel
//   [MonthMinutes] as above
//   [DayCalls]     as above
#pragma once

#include <string>

namespace tenvarix::simcare {

// The text of the counters of channels 0 .. count - 1 and their period.
std::string usage_file_text(int count);
// Loads counters from `text` for channels 0 .. count - 1. Counters of another
// day (month) than `now` are not taken; false when the text has no [Usage]
// period, with every counter left as it was.
bool usage_from_text(const std::string& text, int count);

// The file at `path`: missing or unreadable starts every counter from zero
// with one log line; false then.
bool load_usage_file(const char* path, int count);
// False when the file could not be replaced (it keeps its old text).
[[nodiscard]] bool save_usage_file(const char* path, int count);

}  // namespace tenvarix::simcare

// quarantine.ini beside the executable: the channels' quarantines and runs of
// failures kept across a restart, in the INI rules of the settings file and
// replaced atomically like sim-usage.ini. Only kept while [Quality]
// FailLimit is set.
//
//   [Quarantine]     "1", "2", ... per quarantined channel: when it ends,
//                    seconds since 1970 UTC (the tick count starts afresh
//                    with every run, the wall clock does not)
//   [FailuresInRow]  "1", "2", ... per channel with a run of failures
#pragma once

#include <cstdint>
#include <string>

namespace tenvarix::simcare {

struct QuarantineEntry {
  bool quarantined = false;
  int64_t end_utc_s = 0;  // while quarantined
  int32_t failures_in_row = 0;
};

// The text of entries 0 .. count - 1 (channel numbers from 1).
std::string quarantine_file_text(const QuarantineEntry* entries, int count);
// Fills entries 0 .. count - 1 from `text`; a channel the text does not
// name, or names with a value that is no number, keeps a zero entry.
void quarantine_from_text(const std::string& text, QuarantineEntry* entries, int count);

// The file at `path`; false (entries all zero) when it is missing or
// unreadable.
bool load_quarantine_file(const char* path, QuarantineEntry* entries, int count);
// False when the file could not be replaced (it keeps its old text).
[[nodiscard]] bool save_quarantine_file(const char* path, const QuarantineEntry* entries, int count);

}  // namespace tenvarix::simcare

// The event log (Log view rows, also written to standard output) and the Set
// view rows. Text from the network must only ever be a "%s" argument.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tenvarix::common {

// Adds a Log view row (empty, format_log_time, message cut to 255, empty) and
// hands "time message" as one whole line to standard output
// (event_output_line: at once, or at the end of the turn of a loop that
// holds its lines).
void log_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

void set_view_add(const char* label, const char* item, const char* data);
void set_view_add_int(const char* label, const char* item, int32_t value);
void set_view_add_item(const char* item, const char* data);
void set_view_add_item_int(const char* item, int32_t value);

// The Set-view rows of one reading of settings, kept together so that a
// later reading (a reload) can put the values then in force in their place.
using SetRows = std::vector<std::array<std::string, 3>>;
struct SetRowBlock {
  uint64_t first_serial = 0;
  size_t count = 0;
};
// While `rows` is set, set_view_add* calls of this thread append to it
// instead of the Set view; nullptr ends the capture.
void set_view_capture(SetRows* rows);
// The rows as one block at the end of the Set view.
SetRowBlock set_view_place(const SetRows& rows);
// The rows in the place of `old`.
SetRowBlock set_view_replace(const SetRowBlock& old, const SetRows& rows);

// Binds the settings store to app_paths().ini_path, loads the window placement
// into `window` (may be nullptr), reads [LogFile] event, sip, Statistics,
// MaxMB (a value below 1 stands for 100, not written back; listed in the Set
// view) and [CdrFile] Active, MaxChannel. Returns the INI path.
struct WindowPlacement;
const char* read_log_settings(WindowPlacement* window);

}  // namespace tenvarix::common

// The settings store: every read writes the value in force back to the INI
// file beside the executable, so that after one run the file lists every key
// the program read. Section and key names match without regard to case.
//
// Each read-with-write-back is one operation under one process-wide lock; a
// write replaces the file atomically (temporary file and rename). A file that
// cannot be written keeps its contents and the value read stays in force.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tenvarix::common {

// Largest text buffer a caller may pass to config_read_text.
constexpr size_t kConfigTextMax = 260;

// Binds the store to an INI path; reads before binding return the default and
// write nothing.
void config_bind(const char* ini_path);
const char* config_path();
// Removes the temporary files that a write-back to `ini_path` (or to the file
// its link names) left behind when the process was killed before its rename.
// Only while no other process writes that file back, i.e. under the instance
// lock.
void config_remove_stale_temps(const char* ini_path);

// The variable's value on entry is the default. Returns the value in force,
// which the variable also holds.
int32_t config_read_int(const char* section, const char* key, int32_t& value);
// As config_read_int; the variable receives the low 16 bits, the file keeps
// the full value read. Returns the full value.
int32_t config_read_u16(const char* section, const char* key, uint16_t& value);
// The buffer holds the default on entry and the value in force on return, at
// most size - 1 characters (size at most kConfigTextMax).
void config_read_text(const char* section, const char* key, char* buffer, size_t size);
// Writes one integer under section/key of the given file ("%i").
void config_write_int(const char* section, const char* key, int32_t value, const char* path);
// Writes one text under section/key of the bound file (used where a setting is
// replaced by a derived form, e.g. a secret by its hash). A line break in the
// value ends it there, so that a value can never add lines to the file.
void config_write_text(const char* section, const char* key, const char* value);

// A file of the same INI rules beside the settings (a service's own state):
// its whole text, false when it is missing or cannot be read.
[[nodiscard]] bool ini_file_read(const char* path, std::string& out);
// Replaces the file with `text` as the write-back does: a temporary file
// flushed to disk and renamed over it, so that the file is always either the
// old or the new text. False when it could not be replaced.
[[nodiscard]] bool ini_file_replace(const char* path, const std::string& text);

// While a ConfigHold lives (on any thread), the store reads the bound file
// once, answers every read from that text and keeps every write-back in it;
// the last hold to end writes the file back once (one flush to disk) when a
// value changed. Reads and writes of other threads meanwhile go through the
// same text, under the same lock. For a run of many reads at once: the
// site's per-channel keys at start-up and reload.
class ConfigHold {
 public:
  ConfigHold();
  ~ConfigHold();
  ConfigHold(const ConfigHold&) = delete;
  ConfigHold& operator=(const ConfigHold&) = delete;
};

// Reads an integer of the bound file without writing anything back (window
// placement, column widths). Returns `fallback` when unbound or missing.
int32_t config_peek_int(const char* section, const char* key, int32_t fallback);

// The main window's outer rectangle, as the console reports it.
struct WindowPlacement {
  int32_t x = 100;
  int32_t y = 100;
  int32_t width = 480;
  int32_t height = 360;
};

// Reads [Window] without write-back; an unusable placement (x <= 0, y <= 0,
// width < 120 or height < 90) leaves `window` as it is and saves it at once.
void load_window_placement(WindowPlacement& window);
// Writes Xpos, Ypos, Width, Height; nothing when x or y is <= 0.
void save_window_placement(const WindowPlacement& window);

}  // namespace tenvarix::common

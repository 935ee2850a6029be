/*
 * Converts the channels' quarantine entries to INI text and back, and reads or replaces the file
 * holding it. Channel i is stored under key i + 1, and an entry without a quarantine or failures
 * writes no line, so a missing key reads back as zero.
 */
#include "simcare/quarantine_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/config_store.h"
#include "common/ini_text.h"

namespace tenvarix::simcare {
namespace {

constexpr size_t kNumberSize = 24;  // "%" PRId64 of a 64-bit value and the NUL
constexpr char kQuarantineSection[] = "Quarantine";
constexpr char kFailuresSection[] = "FailuresInRow";

bool find_number(const std::string& ini, const char* section, const char* key, int64_t& out) {
  std::string_view value;
  if (!common::ini_find_value(ini, section, key, value) || value.empty()) return false;
  // strtoll needs a terminated string, which a view into the text is not. The whole value must be
  // a number, so "12x" is refused, as is a negative one; out is then left unchanged.
  const std::string copy(value);
  char* end = nullptr;
  const long long parsed = strtoll(copy.c_str(), &end, 10);
  if (end == copy.c_str() || *end != '\0' || parsed < 0) return false;
  out = parsed;
  return true;
}

void set_number(std::string& ini, const char* section, const char* key, int64_t value) {
  char number[kNumberSize];
  snprintf(number, sizeof number, "%" PRId64, value);
  common::ini_set_value(ini, section, key, number);
}

}  // namespace

std::string quarantine_file_text(const QuarantineEntry* entries, int count) {
  std::string ini;
  for (int i = 0; i < count; ++i) {
    char key[kNumberSize];
    snprintf(key, sizeof key, "%d", i + 1);
    if (entries[i].quarantined) set_number(ini, kQuarantineSection, key, entries[i].end_utc_s);
  }
  for (int i = 0; i < count; ++i) {
    char key[kNumberSize];
    snprintf(key, sizeof key, "%d", i + 1);
    if (entries[i].failures_in_row > 0) set_number(ini, kFailuresSection, key, entries[i].failures_in_row);
  }
  return ini;
}

// The key's presence alone marks a channel quarantined, even if its end has passed; no clock is
// consulted here. "3" under [Quarantine] fills entries[2].
void quarantine_from_text(const std::string& text, QuarantineEntry* entries, int count) {
  for (int i = 0; i < count; ++i) {
    entries[i] = QuarantineEntry{};
    char key[kNumberSize];
    snprintf(key, sizeof key, "%d", i + 1);
    int64_t value = 0;
    if (find_number(text, kQuarantineSection, key, value)) {
      entries[i].quarantined = true;
      entries[i].end_utc_s = value;
    }
    // The bound keeps the cast from changing the value; a larger one leaves the run at 0.
    if (find_number(text, kFailuresSection, key, value) && value <= INT32_MAX) {
      entries[i].failures_in_row = static_cast<int32_t>(value);
    }
  }
}

bool load_quarantine_file(const char* path, QuarantineEntry* entries, int count) {
  std::string text;
  const bool read = common::ini_file_read(path, text);
  // Parsing runs even after a failed read, on empty text, because that is what resets the caller's
  // entries.
  quarantine_from_text(read ? text : std::string(), entries, count);
  return read;
}

// The text is built from the entries alone, so nothing of the old file, such as channels beyond
// count, is carried over.
bool save_quarantine_file(const char* path, const QuarantineEntry* entries, int count) {
  return common::ini_file_replace(path, quarantine_file_text(entries, count));
}

}  // namespace tenvarix::simcare

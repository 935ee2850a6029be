#include "simcare/sim_usage_file.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/config_store.h"
#include "common/event_log.h"
#include "common/ini_text.h"
#include "simcare/sim_usage.h"

namespace tenvarix::simcare {
namespace {

constexpr size_t kNumberSize = 16;  // "%d" of a 32-bit value and the NUL

struct CounterSection {
  const char* name;
  std::atomic<int32_t> UsageCounters::*counter;
};
// Writing and reading both walk this table. usage_from_text treats a row as daily unless it points
// at month_minutes, so a counter with another span needs a test of its own there.
constexpr CounterSection kSections[] = {
    {"DayMinutes", &UsageCounters::day_minutes},
    {"MonthMinutes", &UsageCounters::month_minutes},
    {"DayCalls", &UsageCounters::day_calls},
};

void set_number(std::string& ini, const char* section, const char* key, int32_t value) {
  char number[kNumberSize];
  snprintf(number, sizeof number, "%d", value);
  common::ini_set_value(ini, section, key, number);
}

bool find_number(const std::string& ini, const char* section, const char* key, int32_t& out) {
  std::string_view value;
  if (!common::ini_find_value(ini, section, key, value) || value.empty()) return false;
  // strtol needs a terminating NUL, which a string_view into the text does not promise.
  const std::string copy(value);
  char* end = nullptr;
  const long parsed = strtol(copy.c_str(), &end, 10);
  // The whole value has to be a number: "12x" stops at "x" and "-1" is negative, so both fail and
  // leave `out` untouched.
  if (end == copy.c_str() || *end != '\0' || parsed < 0 || parsed > INT32_MAX) return false;
  out = static_cast<int32_t>(parsed);
  return true;
}

}  // namespace

std::string usage_file_text(int count) {
  std::string ini;
  const UsagePeriod period = usage_period();
  set_number(ini, "Usage", "Day", period.day);
  set_number(ini, "Usage", "Month", period.month);
  for (const CounterSection& section : kSections) {
    for (int i = 0; i < count && i < channels::kMaxChannels; ++i) {
      char key[kNumberSize];
      snprintf(key, sizeof key, "%d", i + 1);
      set_number(ini, section.name, key, (usage_counters(i).*section.counter).load());
    }
  }
  return ini;
}

bool usage_from_text(const std::string& text, int count) {
  UsagePeriod stored;
  // Both numbers are required before the first counter is stored, so a refused text changes
  // nothing.
  if (!find_number(text, "Usage", "Day", stored.day) || !find_number(text, "Usage", "Month", stored.month)) {
    return false;
  }
  const UsagePeriod now = usage_period();
  for (const CounterSection& section : kSections) {
    // A counter of a period that has ended since the file was written starts
    // from zero, as it would have had the program run through the change.
    const bool is_month = section.counter == &UsageCounters::month_minutes;
    // A text of Day=20250310, Month=202503 loaded on 20250311 in the same month period skips
    // DayMinutes and DayCalls but still takes MonthMinutes.
    if (is_month ? stored.month != now.month : stored.day != now.day) continue;
    for (int i = 0; i < count && i < channels::kMaxChannels; ++i) {
      char key[kNumberSize];
      snprintf(key, sizeof key, "%d", i + 1);
      int32_t value = 0;
      // A missing or malformed entry leaves that one counter as it was and does not fail the load.
      if (find_number(text, section.name, key, value)) (usage_counters(i).*section.counter).store(value);
    }
  }
  return true;
}

bool load_usage_file(const char* path, int count) {
  std::string text;
  if (!common::ini_file_read(path, text) || !usage_from_text(text, count)) {
    common::log_event("SIM usage: sim-usage.ini not read, counters from 0");
    return false;
  }
  return true;
}

bool save_usage_file(const char* path, int count) { return common::ini_file_replace(path, usage_file_text(count)); }

}  // namespace tenvarix::simcare

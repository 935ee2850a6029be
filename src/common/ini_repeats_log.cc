#include "common/ini_repeats_log.h"

#include <string>
#include <vector>

#include "common/config_store.h"
#include "common/event_log.h"
#include "common/ini_text.h"

namespace tenvarix::common {

void log_ini_repeats(std::string_view ini) {
  const std::vector<IniRepeat> repeats = ini_repeats(ini);
  int told = 0;
  for (const IniRepeat& r : repeats) {
    if (told == kRepeatLinesMax) break;
    ++told;
    if (r.key.empty()) {
      log_event("INI: [%s] appears %d times; the first is in force", r.section.c_str(), r.count);
    } else {
      log_event("INI: [%s] %s appears %d times; the first is in force", r.section.c_str(), r.key.c_str(), r.count);
    }
  }
  const int untold = static_cast<int>(repeats.size()) - told;
  if (untold > 0) log_event("INI: %d more names appear more than once; the first of each is in force", untold);
}

void log_config_repeats() {
  std::string ini;
  if (ini_file_read(config_path(), ini)) log_ini_repeats(ini);
}

}  // namespace tenvarix::common

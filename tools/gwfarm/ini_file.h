// A minimal reader of Windows-style INI files: "[Section]" lines and
// "key=value" lines; section and key names compare without letter case, as
// the profile functions that Tenvarix's INI format comes from do.
#pragma once

#include <string>
#include <vector>

namespace gwfarm {

struct IniEntry {
  std::string section;
  std::string key;
  std::string value;
};

struct IniFile {
  std::vector<IniEntry> entries;
};

[[nodiscard]] bool ini_load(const char* path, IniFile& out);
// The value, or `fallback` when the key is missing.
std::string ini_text(const IniFile& ini, const char* section, const char* key, const char* fallback);
int ini_int(const IniFile& ini, const char* section, const char* key, int fallback);

}  // namespace gwfarm

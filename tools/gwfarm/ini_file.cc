/*
 * Reads an INI file into a flat list of section, key and value, which the lookups search from the
 * front. ini_load fills the list in file order, so the first of several equal keys wins.
 */
#include "ini_file.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>

namespace gwfarm {

namespace {

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

const IniEntry* find_entry(const IniFile& ini, const char* section, const char* key) {
  for (const IniEntry& e : ini.entries) {
    if (strcasecmp(e.section.c_str(), section) == 0 && strcasecmp(e.key.c_str(), key) == 0) return &e;
  }
  return nullptr;
}

}  // namespace

bool ini_load(const char* path, IniFile& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line, section;
  while (std::getline(in, line)) {
    std::string t = trimmed(line);
    // Only a semicolon at the start of a line marks a comment; later in the line it stays part of
    // the value.
    if (t.empty() || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = trimmed(t.substr(1, t.size() - 2));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // The split is at the first equals sign, so "a = b=c" gives key "a" and value "b=c". Keys
    // ahead of any section line get an empty section name.
    out.entries.push_back({section, trimmed(t.substr(0, eq)), trimmed(t.substr(eq + 1))});
  }
  return true;
}

std::string ini_text(const IniFile& ini, const char* section, const char* key, const char* fallback) {
  const IniEntry* e = find_entry(ini, section, key);
  return e ? e->value : std::string(fallback);
}

int ini_int(const IniFile& ini, const char* section, const char* key, int fallback) {
  // The fallback stands in only for a missing key: "5060x" gives 5060, and an empty value gives 0.
  const IniEntry* e = find_entry(ini, section, key);
  // Like the profile functions: leading digits, 0 when there are none.
  return e ? atoi(e->value.c_str()) : fallback;
}

}  // namespace gwfarm

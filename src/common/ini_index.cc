#include "common/ini_index.h"

#include <cctype>
#include <unordered_set>

namespace tenvarix::common {
namespace {

std::string_view without_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void append_folded(std::string& out, std::string_view name) {
  for (const char c : name) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
}

}  // namespace

std::string IniIndex::name_of(std::string_view section, std::string_view key) {
  std::string name;
  name.reserve(section.size() + key.size() + 1);
  append_folded(name, section);
  // No name holds a line end, so the pair cannot be confused with another.
  name.push_back('\n');
  append_folded(name, key);
  return name;
}

void IniIndex::build(std::string_view ini) {
  values_.clear();
  std::unordered_set<std::string> sections_seen;
  std::string section;  // folded name of the current section
  bool taking = false;  // inside the first section of its name
  size_t pos = 0;
  while (pos < ini.size()) {
    size_t end = ini.find('\n', pos);
    const size_t next = end == std::string_view::npos ? ini.size() : end + 1;
    if (end == std::string_view::npos) end = ini.size();
    std::string_view line = ini.substr(pos, end - pos);
    pos = next;
    // Only the CR of the line end goes; one inside the line is text.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view text = without_blanks(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      const size_t close = text.find(']');
      if (text.size() >= 2 && close != std::string_view::npos) {
        section.clear();
        append_folded(section, without_blanks(text.substr(1, close - 1)));
        taking = sections_seen.insert(section).second;
      }
      continue;
    }
    if (!taking) continue;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = section;
    name.push_back('\n');
    append_folded(name, without_blanks(text.substr(0, eq)));
    values_.try_emplace(std::move(name), without_blanks(text.substr(eq + 1)));
  }
}

bool IniIndex::find(std::string_view section, std::string_view key, std::string_view& value) const {
  const auto it = values_.find(name_of(section, key));
  if (it == values_.end()) return false;
  value = it->second;
  return true;
}

void IniIndex::set(std::string_view section, std::string_view key, std::string_view value) {
  values_.insert_or_assign(name_of(section, key), std::string(value));
}

}  // namespace tenvarix::common

#include "common/ini_text.h"

#include <strings.h>

#include <cctype>
#include <cstddef>
#include <unordered_map>

namespace tenvarix::common {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kLineEnd = "\r\n";

std::string_view trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool same_name(std::string_view a, std::string_view b) {
  // An empty view may have no storage, which strncasecmp must not be given.
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// One line of the text: [begin, end) without its line end; next is the start
// of the following line.
struct Line {
  size_t begin;
  size_t end;
  size_t next;
};

Line line_at(std::string_view ini, size_t pos) {
  const size_t lf = ini.find('\n', pos);
  const size_t next = lf == std::string_view::npos ? ini.size() : lf + 1;
  size_t end = lf == std::string_view::npos ? ini.size() : lf;
  if (end > pos && ini[end - 1] == '\r') --end;
  return {pos, end, next};
}

// A "[name]" line gives its trimmed name.
bool section_name(std::string_view text, std::string_view& name) {
  text = trim(text);
  if (text.size() < 2 || text.front() != '[') return false;
  const size_t close = text.find(']');
  if (close == std::string_view::npos) return false;
  name = trim(text.substr(1, close - 1));
  return true;
}

// A "key=value" line outside comments gives its trimmed key and value.
bool key_line(std::string_view text, std::string_view& key, std::string_view& value) {
  const std::string_view t = trim(text);
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(t.substr(0, eq));
  value = trim(t.substr(eq + 1));
  return true;
}

// Where a section's body lies: from the line after its header to the start
// of the next section header (or the end of the text).
struct SectionSpan {
  bool found;
  size_t body_begin;
  size_t body_end;
};

// The copy-th block of the section (0: the first, the one in force).
SectionSpan find_section(std::string_view ini, std::string_view section, int copy = 0) {
  SectionSpan span{false, 0, 0};
  int seen = 0;
  for (size_t pos = 0; pos < ini.size();) {
    const Line line = line_at(ini, pos);
    std::string_view name;
    if (section_name(ini.substr(line.begin, line.end - line.begin), name)) {
      if (span.found) {
        span.body_end = line.begin;
        return span;
      }
      if (same_name(name, section) && seen++ == copy) span = {true, line.next, ini.size()};
    }
    pos = line.next;
  }
  if (span.found) span.body_end = ini.size();
  return span;
}

// The key's line inside a section body; found.begin == npos when missing.
// last_content is the end (next) of the body's last non-blank line.
struct KeySpan {
  Line line;
  bool found;
  size_t last_content;
};

KeySpan find_key(std::string_view ini, const SectionSpan& span, std::string_view key) {
  KeySpan result{{0, 0, 0}, false, span.body_begin};
  for (size_t pos = span.body_begin; pos < span.body_end;) {
    const Line line = line_at(ini, pos);
    const std::string_view text = ini.substr(line.begin, line.end - line.begin);
    std::string_view k, v;
    if (!result.found && key_line(text, k, v) && same_name(k, key)) {
      result.line = line;
      result.found = true;
    }
    if (!trim(text).empty()) result.last_content = line.next;
    pos = line.next;
  }
  return result;
}

std::string key_text(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() + value.size() + 3);
  line.append(key).append("=").append(value).append(kLineEnd);
  return line;
}

// The text before `pos` must end in a line end before a new line goes there.
void insert_line(std::string& ini, size_t pos, const std::string& line) {
  if (pos > 0 && ini[pos - 1] != '\n') {
    ini.insert(pos, kLineEnd);
    pos += kLineEnd.size();
  }
  ini.insert(pos, line);
}

// Names met so far, by their lower-case form, so that an INI of a thousand
// channels is counted in one pass.
struct NameCounts {
  std::vector<IniRepeat> names;
  std::unordered_map<std::string, size_t> index;
};

std::string folded(std::string_view section, std::string_view key) {
  std::string out;
  out.reserve(section.size() + key.size() + 1);
  for (char c : section) out.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
  out.push_back('\n');  // no name holds a line end
  for (char c : key) out.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
  return out;
}

// Counts one occurrence; returns the count so far.
int count_name(NameCounts& counts, std::string_view section, std::string_view key) {
  const auto [it, added] = counts.index.try_emplace(folded(section, key), counts.names.size());
  if (added) counts.names.push_back({std::string(section), std::string(key), 0});
  return ++counts.names[it->second].count;
}

}  // namespace

bool ini_find_value(std::string_view ini, std::string_view section, std::string_view key, std::string_view& value) {
  return ini_find_value_in_copy(ini, section, 0, key, value);
}

int ini_section_copies(std::string_view ini, std::string_view section) {
  int copies = 0;
  for (size_t pos = 0; pos < ini.size();) {
    const Line line = line_at(ini, pos);
    std::string_view name;
    if (section_name(ini.substr(line.begin, line.end - line.begin), name) && same_name(name, section)) ++copies;
    pos = line.next;
  }
  return copies;
}

bool ini_find_value_in_copy(std::string_view ini, std::string_view section, int copy, std::string_view key,
                            std::string_view& value) {
  const SectionSpan span = find_section(ini, section, copy);
  if (!span.found) return false;
  const KeySpan k = find_key(ini, span, key);
  if (!k.found) return false;
  std::string_view name;
  return key_line(ini.substr(k.line.begin, k.line.end - k.line.begin), name, value);
}

void ini_set_value(std::string& ini, std::string_view section, std::string_view key, std::string_view value) {
  const SectionSpan span = find_section(ini, section);
  if (!span.found) {
    std::string block;
    block.append("[").append(section).append("]").append(kLineEnd);
    block.append(key_text(key, value));
    insert_line(ini, ini.size(), block);
    return;
  }
  const KeySpan k = find_key(ini, span, key);
  if (!k.found) {
    insert_line(ini, k.last_content, key_text(key, value));
    return;
  }
  // Keep the file's spelling of the key and the line's own ending.
  std::string_view name, old_value;
  key_line(std::string_view(ini).substr(k.line.begin, k.line.end - k.line.begin), name, old_value);
  std::string line(name);
  line.append("=").append(value);
  ini.replace(k.line.begin, k.line.end - k.line.begin, line);
}

std::vector<IniRepeat> ini_repeats(std::string_view ini) {
  NameCounts counts;
  // Keys count only in the first block of their section: later blocks are
  // not read at all, which their section's own count already says.
  std::string_view section;
  bool first_block = false;
  for (size_t pos = 0; pos < ini.size();) {
    const Line line = line_at(ini, pos);
    const std::string_view text = ini.substr(line.begin, line.end - line.begin);
    std::string_view name, key, value;
    if (section_name(text, name)) {
      section = name;
      first_block = count_name(counts, name, {}) == 1;
    } else if (first_block && key_line(text, key, value) && !key.empty()) {
      count_name(counts, section, key);
    }
    pos = line.next;
  }
  std::vector<IniRepeat> repeats;
  for (IniRepeat& r : counts.names) {
    if (r.count > 1) repeats.push_back(std::move(r));
  }
  return repeats;
}

}  // namespace tenvarix::common

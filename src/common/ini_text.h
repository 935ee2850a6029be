// Lookup and edit of INI text held in memory, the format of the settings file:
// "[Section]" lines, "key=value" lines, anything else (comments, blank and
// unknown lines) kept as it stands. Section and key names match without regard
// to case; blanks around names and values are not part of them. The first
// section and the first key of a name win, as with the platform's profile
// functions. Lines end in CR LF; a lone LF ending is accepted and kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tenvarix::common {

// The value of section/key, trimmed; false when the section or key is missing.
// The view points into `ini`, which must outlive it.
bool ini_find_value(std::string_view ini, std::string_view section, std::string_view key, std::string_view& value);

// Sets section/key to value: rewrites the key's line in place, or adds the key
// after the last non-blank line of its section, or adds the section at the
// end of the text. Lines written end in CR LF.
void ini_set_value(std::string& ini, std::string_view section, std::string_view key, std::string_view value);

// How many "[section]" blocks the text holds.
int ini_section_copies(std::string_view ini, std::string_view section);
// The value of section/key in the copy-th "[section]" block of the text (0 is
// the first, the one in force); false when there is no such copy or key.
bool ini_find_value_in_copy(std::string_view ini, std::string_view section, int copy, std::string_view key,
                            std::string_view& value);

// A name that the text holds more than once: a section (key empty) that has
// several "[section]" blocks, or a key that the first block of its section
// lists several times. Names as the first occurrence spells them.
struct IniRepeat {
  std::string section;
  std::string key;
  int count = 0;
};
// Every such name, in the order of their first occurrence; keys of a later
// block of a repeated section are not in force and not listed.
std::vector<IniRepeat> ini_repeats(std::string_view ini);

}  // namespace tenvarix::common

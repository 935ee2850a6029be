// Lookup and edit of INI text held in memory, the format of the settings file:
// "[Section]" lines, "key=value" lines, anything else (comments, blank and
// unknown lines) kept as it stands. Section and key names match without regard
// to case; blanks around names and values are not part of them. The first
// section and the first key of a name win, as with the platform's profile
// functions. Lines end in CR LF; a lone LF ending is accepted and kept.
#pragma once

#include <string>
#include <string_view>

namespace tenvarix::common {

// The value of section/key, trimmed; false when the section or key is missing.
// The view points into `ini`, which must outlive it.
bool ini_find_value(std::string_view ini, std::string_view section, std::string_view key,
                    std::string_view& value);

// Sets section/key to value: rewrites the key's line in place, or adds the key
// after the last non-blank line of its section, or adds the section at the
// end of the text. Lines written end in CR LF.
void ini_set_value(std::string& ini, std::string_view section, std::string_view key,
                   std::string_view value);

}  // namespace tenvarix::common

// The Log view's word on names that the INI holds more than once. The
// program reads only the first copy of a section (and the first line of a key
// within it), so a block that an operator appends under a name the program
// already wrote is silently not in force; these lines say so at the start and
// at every reload.
#pragma once

#include <string_view>

namespace tenvarix::common {

// At most this many names are told one by one; the rest in one line.
constexpr int kRepeatLinesMax = 32;

// One line per repeated section ("INI: [%s] appears %d times; the first is
// in force") or key ("INI: [%s] %s appears ..."), in the order of their
// first occurrence. Nothing when no name repeats.
void log_ini_repeats(std::string_view ini);
// The same for the bound settings file; nothing when it cannot be read.
void log_config_repeats();

}  // namespace tenvarix::common

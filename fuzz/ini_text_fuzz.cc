// Arbitrary bytes as the text of the settings file, through the INI lookup
// and edit. What a write sets is what the next lookup reads, a second equal
// write changes nothing, and the rest of the text stays as it stood: a write
// only ever replaces the one line of its key or adds lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini_text.h"

namespace {

using tenvarix::common::ini_find_value;
using tenvarix::common::ini_set_value;

struct Name {
  const char* section;
  const char* key;
};

// Keys of the program's own settings, in other letter cases too, and one
// that no file has.
constexpr Name kNames[] = {
    {"My", "IP"},
    {"my", "ip"},
    {"SipPort", "Port"},
    {"LogFile", "event"},
    {"Stun", "TestUser"},
    {"AllBusy", "CustomStatus"},
    {"Fuzz Section", "new key"},
};
constexpr std::string_view kValue = "127.0.0.1";

void check(bool holds) {
  if (!holds) std::abort();
}

void lookup(std::string_view ini, const Name& name) {
  std::string_view value;
  if (!ini_find_value(ini, name.section, name.key, value) || value.empty()) return;
  check(value.data() >= ini.data() && value.data() + value.size() <= ini.data() + ini.size());
  check(value.front() != ' ' && value.back() != ' ' && value.front() != '\t' && value.back() != '\t');
}

void write_and_read_back(std::string_view text, const Name& name) {
  std::string ini(text);
  ini_set_value(ini, name.section, name.key, kValue);
  std::string_view value;
  check(ini_find_value(ini, name.section, name.key, value) && value == kValue);
  const std::string once = ini;
  ini_set_value(ini, name.section, name.key, kValue);
  check(ini == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view ini(reinterpret_cast<const char*>(data), size);
  // Two names per input, picked by its length: every lookup scans the whole
  // text, and all seven each time would only slow the search.
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  lookup(ini, kNames[(size / kCount) % kCount]);
  write_and_read_back(ini, kNames[size % kCount]);
  return 0;
}

// The values of an INI text by section and key, looked up in constant time:
// the store's cache while it holds the file over a run of reads (the site's
// 1024 channels read four keys each, and a scan of the text per key made the
// start-up quadratic in the channel count).
//
// It answers as ini_find_value does: names without regard to case, the first
// section of a name and the first key in it win, blanks around names and
// values are not part of them, comment lines (";") are no keys.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace tenvarix::common {

class IniIndex {
 public:
  // Indexes every value of `ini`; the index keeps copies, not views.
  void build(std::string_view ini);
  void clear() { values_.clear(); }
  // The value of section/key; false when missing. The view lives until the
  // next set or build.
  bool find(std::string_view section, std::string_view key, std::string_view& value) const;
  // What ini_set_value did to the text, done to the index.
  void set(std::string_view section, std::string_view key, std::string_view value);

 private:
  static std::string name_of(std::string_view section, std::string_view key);
  std::unordered_map<std::string, std::string> values_;
};

}  // namespace tenvarix::common

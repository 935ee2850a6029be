// [CdrDb] Active, Conninfo and Table, read when the CDR thread starts.
#pragma once

#include <cstddef>

#include "common/config_store.h"

namespace tenvarix::cdrdb {

constexpr char kDefaultTable[] = "tenvarix_cdr";
// PostgreSQL keeps 63 bytes of a name; a longer one would silently name a
// different table, so it is refused instead of cut.
constexpr size_t kTableNameMax = 63;

struct CdrDbSettings {
  bool active = false;
  char conninfo[common::kConfigTextMax] = {};
  char table[kTableNameMax + 1] = {};  // folded to lower case; empty when refused
  bool conninfo_valid = false;
};

// A plain SQL identifier: a letter or "_", then letters, digits or "_", at
// most kTableNameMax characters. Anything else (quotes, dots, blanks, a
// schema prefix) is refused, so the setting can only ever name a table.
[[nodiscard]] bool table_name_valid(const char* name);

// Reads the three keys with write-back, lists them in the Set view (the
// connection string with its secrets masked) and, when Active, logs a
// refused Table or Conninfo.
CdrDbSettings read_cdrdb_settings();

}  // namespace tenvarix::cdrdb

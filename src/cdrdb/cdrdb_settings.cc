#include "cdrdb/cdrdb_settings.h"

#include <cctype>
#include <cstring>

#include "cdrdb/conninfo_display.h"
#include "common/bounded_copy.h"
#include "common/event_log.h"

namespace tenvarix::cdrdb {
namespace {

constexpr char kSection[] = "CdrDb";
// Wider than any valid name, so that a long one is seen whole and refused.
constexpr size_t kTableTextSize = 128;

}  // namespace

bool table_name_valid(const char* name) {
  const size_t length = std::strlen(name);
  if (length == 0 || length > kTableNameMax) return false;
  if (std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!(c < 0x80 && (std::isalnum(c) || c == '_'))) return false;
  }
  return true;
}

CdrDbSettings read_cdrdb_settings() {
  CdrDbSettings settings;
  int32_t active = 0;
  common::config_read_int(kSection, "Active", active);
  common::config_read_text(kSection, "Conninfo", settings.conninfo, sizeof settings.conninfo);
  char table[kTableTextSize] = {};
  common::str_copy(table, kDefaultTable);
  common::config_read_text(kSection, "Table", table, sizeof table);

  settings.active = active != 0;
  settings.conninfo_valid = conninfo_valid(settings.conninfo);
  // Unquoted names are folded to lower case by PostgreSQL; the SQL quotes
  // the name, so it is folded here to mean the same table either way.
  if (table_name_valid(table)) {
    for (size_t i = 0; table[i] != '\0'; ++i) {
      settings.table[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(table[i])));
    }
  }

  common::set_view_add_int("[CdrDb]", "Active", active);
  common::set_view_add_item("Conninfo", conninfo_display(settings.conninfo).c_str());
  common::set_view_add_item("Table", table);
  common::set_view_add_item("", "");

  if (settings.active && settings.table[0] == '\0') {
    common::log_event("CdrDb: Table \"%s\" is not a plain SQL name, CDR lines wait in their files !!!", table);
  }
  if (settings.active && !settings.conninfo_valid) {
    common::log_event("CdrDb: Conninfo is not a valid connection string, CDR lines wait in their files !!!");
  }
  return settings;
}

}  // namespace tenvarix::cdrdb

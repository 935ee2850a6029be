#include "cdrdb/conninfo_display.h"

#include <libpq-fe.h>

#include <cstring>

namespace tenvarix::cdrdb {
namespace {

// libpq marks each option with a display character; '*' is its mark of a
// secret (password, sslpassword), which is never to be shown.
bool is_secret(const PQconninfoOption& option) {
  return option.dispchar != nullptr && std::strchr(option.dispchar, '*') != nullptr;
}

// A value in the conninfo's own quoting: quoted when empty or when it holds
// a blank, a quote or a backslash.
void append_value(std::string& out, const char* value) {
  const bool plain = value[0] != '\0' && std::strpbrk(value, " \t\r\n'\\") == nullptr;
  if (plain) {
    out += value;
    return;
  }
  out += '\'';
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == '\'' || *p == '\\') out += '\\';
    out += *p;
  }
  out += '\'';
}

struct ParsedOptions {
  PQconninfoOption* options = nullptr;
  explicit ParsedOptions(const char* conninfo) {
    char* error = nullptr;
    options = PQconninfoParse(conninfo, &error);
    // The error names the part it could not read, which may be a secret.
    if (error != nullptr) PQfreemem(error);
  }
  ~ParsedOptions() {
    if (options != nullptr) PQconninfoFree(options);
  }
  ParsedOptions(const ParsedOptions&) = delete;
  ParsedOptions& operator=(const ParsedOptions&) = delete;
};

}  // namespace

bool conninfo_valid(const char* conninfo) { return ParsedOptions(conninfo).options != nullptr; }

std::string conninfo_display(const char* conninfo) {
  const ParsedOptions parsed(conninfo);
  if (parsed.options == nullptr) return "(not valid)";
  std::string out;
  for (const PQconninfoOption* o = parsed.options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (!out.empty()) out += ' ';
    out.append(o->keyword).append("=");
    if (is_secret(*o)) {
      out += kSecretShown;
    } else {
      append_value(out, o->val);
    }
  }
  return out;
}

}  // namespace tenvarix::cdrdb

// The Set view's form of a libpq connection string: every option the
// operator gave, with the value of each secret one (the password and the
// SSL key's password) replaced, so that no secret reaches a view.
#pragma once

#include <string>

namespace tenvarix::cdrdb {

constexpr char kSecretShown[] = "********";

// Whether libpq can parse the text (key=value pairs or a postgresql:// URI).
[[nodiscard]] bool conninfo_valid(const char* conninfo);

// "key=value" pairs, blank-separated, in libpq's order of its options, each
// value quoted where it needs it, secrets shown as kSecretShown. A text that
// libpq cannot parse is shown as nothing but "(not valid)", since any part of
// it could be a password.
std::string conninfo_display(const char* conninfo);

}  // namespace tenvarix::cdrdb

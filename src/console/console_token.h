// The console's access token as the INI keeps it: never the token itself,
// only "pbkdf2-sha256:<iterations>:<salt hex>:<key hex>" (PBKDF2-HMAC-SHA256,
// RFC 8018 section 5.2), and the random values of one run (anti-forgery value,
// session identifiers).
#pragma once

#include <string>
#include <string_view>

namespace tenvarix::console {

// A new stored form of `token` with a fresh random salt; empty when the
// random source or the key derivation fails.
[[nodiscard]] std::string token_hash_make(std::string_view token);
// True when `stored` has the shape token_hash_make gives.
[[nodiscard]] bool token_is_hash(std::string_view stored);
// True when `candidate` derives to the key in `stored`, compared in constant
// time. False for an empty candidate or a stored text that is not a hash.
[[nodiscard]] bool token_matches(std::string_view stored, std::string_view candidate);
// `bytes` random bytes as lower-case hex; empty when the random source fails.
[[nodiscard]] std::string random_hex(size_t bytes);
// Constant-time equality of two texts of the same length; false otherwise.
[[nodiscard]] bool texts_equal_ct(std::string_view a, std::string_view b);

}  // namespace tenvarix::console

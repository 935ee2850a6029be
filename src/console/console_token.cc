/*
 * Turns an access token into a salted PBKDF2 text, checks candidates against such a text, and
 * makes random hex values. One parser, parse_stored, decides what counts as a stored hash for both
 * token_is_hash and token_matches. Matching reads the salt and the iteration count back from the
 * text, derives a key from the candidate and compares the two keys. A failure in OpenSSL shows
 * only as an empty string or false, so callers must test for an empty result.
 */
#include "console/console_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdint>
#include <vector>

namespace tenvarix::console {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256:";
// Each check (a login, a /metrics scrape with a bearer token) derives once:
// about 30 ms here, slow enough against guessing a stolen INI's token.
constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;  // SHA-256 output size

std::string to_hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

// Upper-case digits are refused; to_hex writes lower case only.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool from_hex(std::string_view text, std::vector<unsigned char>& out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
    out.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return true;
}

struct StoredHash {
  int iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> key;
};

// `out` may be partly filled when the result is false, so use it only after true.
bool parse_stored(std::string_view stored, StoredHash& out) {
  if (stored.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view rest = stored.substr(kScheme.size());
  const size_t first = rest.find(':');
  if (first == std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + first, out.iterations);
  // The number must fill its field up to the colon: "100x:" stops from_chars at the x and fails,
  // and a count too large for an int sets the error.
  if (error != std::errc() || end != rest.data() + first || out.iterations <= 0) return false;
  rest = rest.substr(first + 1);
  const size_t second = rest.find(':');
  if (second == std::string_view::npos) return false;
  // A third colon fails too, since it is no hex digit.
  return from_hex(rest.substr(0, second), out.salt) && from_hex(rest.substr(second + 1), out.key) &&
         out.key.size() == kKeyBytes;
}

bool derive(std::string_view token, const unsigned char* salt, size_t salt_size, int iterations, unsigned char* key) {
  return PKCS5_PBKDF2_HMAC(token.data(), static_cast<int>(token.size()), salt, static_cast<int>(salt_size), iterations,
                           EVP_sha256(), static_cast<int>(kKeyBytes), key) == 1;
}

}  // namespace

std::string token_hash_make(std::string_view token) {
  unsigned char salt[kSaltBytes];
  unsigned char key[kKeyBytes];
  if (RAND_bytes(salt, sizeof salt) != 1 || !derive(token, salt, sizeof salt, kIterations, key)) return {};
  return std::string(kScheme) + std::to_string(kIterations) + ":" + to_hex(salt, sizeof salt) + ":" +
         to_hex(key, sizeof key);
}

bool token_is_hash(std::string_view stored) {
  StoredHash parsed;
  return parse_stored(stored, parsed);
}

bool token_matches(std::string_view stored, std::string_view candidate) {
  StoredHash parsed;
  if (candidate.empty() || !parse_stored(stored, parsed)) return false;
  unsigned char key[kKeyBytes];
  // The count comes from the stored text, not from kIterations, so hashes made with another count
  // go on matching after the constant changes.
  if (!derive(candidate, parsed.salt.data(), parsed.salt.size(), parsed.iterations, key)) return false;
  return CRYPTO_memcmp(key, parsed.key.data(), kKeyBytes) == 0;
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1) return {};
  return to_hex(data.data(), data.size());
}

// Two empty texts count as unequal, so a value that was never set matches nothing.
bool texts_equal_ct(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tenvarix::console

#include "sipmsg/header_values.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/bounded_copy.h"
#include "sipmsg/text_search.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::sipmsg {
namespace {

constexpr char kSipUri[] = "<sip:";
constexpr size_t kSipUriLen = sizeof kSipUri - 1;

bool ends_value(char c) { return c == ';' || c == '\r' || c == '\n' || c == '\0'; }

// The "<sip:" URI host rewrite over a value that need not be NUL-terminated
// at its end (a Contact line inside a whole message).
void write_uri_host_replaced(TextWriter& out, std::string_view value, std::string_view host) {
  const size_t uri = value.find(kSipUri);
  if (uri == std::string_view::npos) {
    out.append(value);
    return;
  }
  const size_t user_start = uri + kSipUriLen;
  const size_t close = value.find('>', user_start);
  // Without ">" nothing marks where the host ends: keep the value as it is.
  if (close == std::string_view::npos) {
    out.append(value);
    return;
  }
  // An "@" after the ">" belongs to the parameters outside the URI, not to
  // its user part: the URI then has no user and its whole host is replaced.
  const size_t at = value.find('@', user_start);
  const size_t keep = (at != std::string_view::npos && at < close) ? at + 1 : user_start;
  // Only host and port change: the URI's parameters and headers (after ";"
  // or "?", such as ";transport=udp" or ";ob") stay with the URI.
  size_t host_end = value.find_first_of(";?", keep);
  if (host_end == std::string_view::npos || host_end > close) host_end = close;
  out.append(value.substr(0, keep));
  out.append(host);
  out.append(value.substr(host_end));
}

// A string_view must not be built from a null pointer, so null becomes the empty view.
std::string_view view_of(const char* text) { return text != nullptr ? text : std::string_view(); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The end of the value is found before anything is copied, so the returned position lies behind
// the full value even when the copy in buf was cut.
const char* key_value(char* buf, size_t size, const char* text, const char* key) {
  if (buf == nullptr || size == 0) return nullptr;
  buf[0] = '\0';
  const char* found = find_text(text, key);
  if (found == nullptr) return nullptr;
  const char* begin = found + std::strlen(key);
  const char* end = begin;
  while (!ends_value(*end)) ++end;
  // An empty value needs no copy, since buf already holds the empty string.
  if (end > begin) common::str_copy_range(buf, size, begin, end);
  return end;
}

uint32_t hex_value(const char* text) {
  if (text == nullptr) return 0;
  constexpr int kMaxDigits = 8;  // 32 bits
  uint32_t value = 0;
  for (int i = 0; i < kMaxDigits; ++i) {
    const int digit = hex_digit(text[i]);
    // The NUL is not a digit either, so the loop cannot run past the end of a short text.
    if (digit < 0) break;
    // Each digit shifts the earlier ones up by four bits: "1f;" gives 1, then 1 * 16 + 15 = 31,
    // and stops at ";".
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

uint32_t key_value_hex(const char** end, const char* text, const char* key) {
  char value[kNumberValueSize];
  const char* stop = key_value(value, sizeof value, text, key);
  if (end != nullptr) *end = stop;
  return hex_value(value);
}

int32_t key_value_int(const char** end, const char* text, const char* key) {
  char value[kNumberValueSize];
  const char* stop = key_value(value, sizeof value, text, key);
  if (end != nullptr) *end = stop;
  // strtoll skips leading white space and takes an optional sign; the value
  // is clamped to 32 bits rather than wrapped.
  const long long n = std::strtoll(value, nullptr, 10);
  // strtoll saturates at the 64-bit limits, so even a 31-digit value arrives here with the right
  // sign: "99999999999" gives 2147483647.
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

size_t header_value(char* buf, size_t max, const char* text, const char* key) {
  if (buf != nullptr) buf[0] = '\0';
  const char* found = find_text(text, key);
  if (found == nullptr) return 0;
  const char* p = found + std::strlen(key);
  while (*p == ' ') ++p;
  size_t n = 0;
  // Testing n against max first keeps the write of the NUL below within max + 1 bytes.
  while (n < max && !ends_value(p[n])) {
    if (buf != nullptr) buf[n] = p[n];
    ++n;
  }
  if (buf != nullptr) buf[n] = '\0';
  // The extra 1 tells an empty value (1) from a missing key (0); "abc" gives 4. After a cut, n
  // counts only the characters taken.
  return n + 1;
}

size_t call_id_value(char* buf, size_t max, const char* text) { return header_value(buf, max, text, "\r\nCall-ID:"); }

size_t contact_value(char* buf, size_t max, const char* text) { return header_value(buf, max, text, "\r\nContact:"); }

size_t invite_user(char* out, size_t size, const char* message) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (message == nullptr || !text_prefix_nocase(message, "INVITE ")) return 0;
  const char* uri = line_find_text(message, " sip:");
  if (uri == nullptr) return 0;
  const char* user = uri + 5;
  const char* at = line_find_char(user, '@');
  // The space has to follow the "@": "INVITE sip:200@host SIP/2.0" gives "200", while a line
  // ending right after the host gives nothing.
  if (at == nullptr || line_find_char(at + 1, ' ') == nullptr) return 0;
  common::str_copy_range(out, size, user, at);
  // Measured in out and not as at - user, because the copy may have been cut.
  return std::strlen(out);
}

size_t to_user_max(char* out, size_t max, const char* message) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  const char* to = find_text(message, "To: ");
  if (to == nullptr) return 0;
  // The search starts behind the four characters of "To: ".
  const char* uri = line_find_text(to + 4, kSipUri);
  if (uri == nullptr) return 0;
  const char* user = uri + kSipUriLen;
  const char* at = line_find_char(user, '@');
  if (at == nullptr || line_find_char(at + 1, '>') == nullptr) return 0;
  size_t n = static_cast<size_t>(at - user);
  if (n > max) n = max;
  std::memcpy(out, user, n);
  out[n] = '\0';
  return n;
}

size_t to_user(char* out, size_t size, const char* message) {
  if (out == nullptr || size == 0) return 0;
  // The check above also keeps size - 1 from wrapping to a huge maximum when size is 0.
  return to_user_max(out, size - 1, message);
}

char* replace_uri_host(char* out, size_t size, const char* value, const char* host) {
  TextWriter writer(out, size);
  write_uri_host_replaced(writer, view_of(value), view_of(host));
  return writer.end();
}

size_t replace_contact_host(char* out, size_t size, const char* message, const char* host) {
  TextWriter writer(out, size);
  const std::string_view text = view_of(message);
  const char* contact = find_text(message, "\nContact:");
  // The key is 9 characters long with its line feed, so the search for the CR starts right at the
  // value.
  const char* cr = contact != nullptr ? std::strchr(contact + 9, '\r') : nullptr;
  if (cr == nullptr) {
    writer.append(text);
  } else {
    const char* line = contact + 1;
    writer.append(text_between(message, line));
    // The view stops at the CR, so a "<sip:" or ">" in a later header cannot be taken for part of
    // this URI.
    write_uri_host_replaced(writer, text_between(line, cr), view_of(host));
    writer.append(std::string_view(cr));
  }
  // Overflow is checked once at the end, which covers all the appends above.
  if (writer.overflow()) {
    writer.clear();
    return 0;
  }
  return writer.length();
}

}  // namespace tenvarix::sipmsg

/*
 * Derives Via branches by hashing and checks the form of a given one. relay_branch_of_via and
 * relay_branch each choose the fields that name a transaction, and relay_attempt_branch starts
 * from a finished branch and a resend number. All three feed a KeyedHash and pass its result to
 * write_branch, which spells out the digits; equal key and fields therefore give an equal branch.
 */
#include "sipmsg/relay_branch.h"

namespace tenvarix::sipmsg {

namespace {

constexpr std::string_view kCookie = "z9hG4bK";
constexpr std::string_view kPrefix = "z9hG4bK-";
constexpr size_t kDigits = 16;
// Between fields, so that ("ab", "c") and ("a", "bc") hash apart.
constexpr std::string_view kSeparator("\0", 1);

bool refuse(char* out, size_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  return false;
}

bool write_branch(uint64_t hash, char* out, size_t size) {
  if (out == nullptr || size < kRelayBranchSize) return refuse(out, size);
  static constexpr char kHex[] = "0123456789abcdef";
  kPrefix.copy(out, kPrefix.size());
  // Highest four bits first: i = 0 shifts by 60 and i = 15 by 0, so a hash of 0x1f gives fourteen
  // zeros and then "1f".
  for (size_t i = 0; i < kDigits; ++i) out[kPrefix.size() + i] = kHex[(hash >> (60 - 4 * i)) & 0xf];
  out[kPrefix.size() + kDigits] = '\0';
  return true;
}

// The value of the header line that starts with `name` (exact letters, as
// every header this system reads), up to its CR; empty when missing.
std::string_view header(std::string_view message, std::string_view name) {
  const size_t end = message.find("\r\n\r\n");
  // Keeps the CR LF of the last header line, so that its value has an end to find, and leaves the
  // body out of the search.
  const std::string_view head = end == std::string_view::npos ? message : message.substr(0, end + 2);
  // The names passed in begin with CR LF, so a match lies at the start of a line and never on the
  // first one.
  const size_t at = head.find(name);
  if (at == std::string_view::npos) return {};
  const size_t start = at + name.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

std::string_view tag_of(std::string_view value) {
  const size_t at = value.find(";tag=");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = value.substr(at + 5);
  return rest.substr(0, rest.find_first_of("; \t"));
}

std::string_view request_uri(std::string_view request) {
  const size_t first = request.find(' ');
  if (first == std::string_view::npos) return {};
  const size_t second = request.find(' ', first + 1);
  // "INVITE sip:a@b SIP/2.0" has its spaces at 6 and 14, which gives the 7 characters between
  // them; without a second space the result is empty.
  return request.substr(first + 1, second == std::string_view::npos ? 0 : second - first - 1);
}

std::string_view cseq_number(std::string_view request) {
  std::string_view value = header(request, "\r\nCSeq:");
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value.substr(0, value.find(' '));
}

bool has_cookie(const ViaValue& via) { return via.branch.substr(0, kCookie.size()) == kCookie; }

}  // namespace

bool relay_branch_of_via(const HashKey& key, const ViaValue& via, const common::SockAddr& reply_to, char* out,
                         size_t size) {
  if (!has_cookie(via)) return refuse(out, size);
  KeyedHash hash(key);
  hash.add(via.sent_by);
  hash.add(kSeparator);
  hash.add(via.branch);
  hash.add(kSeparator);
  // Both fields in network order, as they travel.
  hash.add(std::string_view(reinterpret_cast<const char*>(&reply_to.sin_addr.s_addr), sizeof reply_to.sin_addr.s_addr));
  hash.add(std::string_view(reinterpret_cast<const char*>(&reply_to.sin_port), sizeof reply_to.sin_port));
  return write_branch(hash.finish(), out, size);
}

// Does not look for the cookie itself, so the choice between this and relay_branch_of_via is the
// caller's.
bool relay_branch(const HashKey& key, std::string_view request, char* out, size_t size) {
  ViaValue via;
  if (!via_value(request, 0, via)) return refuse(out, size);
  KeyedHash hash(key);
  // A missing field is hashed as empty but still gets its separator, so a request without a To tag
  // keeps the fields after it apart.
  for (const std::string_view field :
       {via.text, tag_of(header(request, "\r\nTo:")), tag_of(header(request, "\r\nFrom:")),
        header(request, "\r\nCall-ID:"), request_uri(request), cseq_number(request)}) {
    hash.add(field);
    hash.add(kSeparator);
  }
  return write_branch(hash.finish(), out, size);
}

bool relay_attempt_branch(const HashKey& key, std::string_view first, int attempt, char* out, size_t size) {
  // The length of first matters for attempt 0, which copies it as it is, whatever its form, and
  // adds a NUL.
  if (attempt < 0 || out == nullptr || size < kRelayBranchSize || first.size() >= size) return refuse(out, size);
  if (attempt == 0) {
    first.copy(out, first.size());
    out[first.size()] = '\0';
    return true;
  }
  // Low byte first, independent of the machine's byte order: attempt 258 gives the bytes 2 and 1.
  const char number[2] = {static_cast<char>(attempt & 0xff), static_cast<char>((attempt >> 8) & 0xff)};
  KeyedHash hash(key);
  hash.add(first);
  hash.add(kSeparator);
  hash.add(std::string_view(number, sizeof number));
  return write_branch(hash.finish(), out, size);
}

// Tests the form alone; no key takes part, so a match does not show which relay wrote the branch.
bool has_relay_branch_form(std::string_view branch) {
  if (branch.size() != kPrefix.size() + kDigits || branch.substr(0, kPrefix.size()) != kPrefix) return false;
  for (const char c : branch.substr(kPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tenvarix::sipmsg

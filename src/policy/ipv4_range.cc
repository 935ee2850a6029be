#include "policy/ipv4_range.h"

namespace tenvarix::policy {
namespace {

constexpr int kOctets = 4;
constexpr int kOctetDigitsMax = 3;
constexpr uint32_t kOctetMax = 255;
constexpr uint32_t kPrefixMax = 32;

// Reads a decimal number of 1..max_digits digits from the front of text.
bool take_number(std::string_view& text, int max_digits, uint32_t& out) {
  int digits = 0;
  uint32_t value = 0;
  while (digits < static_cast<int>(text.size()) && text[digits] >= '0' && text[digits] <= '9') {
    if (++digits > max_digits) return false;
    value = value * 10 + static_cast<uint32_t>(text[digits - 1] - '0');
  }
  if (digits == 0) return false;
  text.remove_prefix(static_cast<size_t>(digits));
  out = value;
  return true;
}

bool take_address(std::string_view& text, uint32_t& out) {
  uint32_t address = 0;
  for (int i = 0; i < kOctets; ++i) {
    if (i != 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    // A leading zero reads as octal in some parsers and as decimal in
    // others; an address whose meaning depends on the reader is refused.
    if (text.size() > 1 && text[0] == '0' && text[1] >= '0' && text[1] <= '9') return false;
    uint32_t octet = 0;
    if (!take_number(text, kOctetDigitsMax, octet) || octet > kOctetMax) return false;
    address = (address << 8) | octet;
  }
  out = address;
  return true;
}

}  // namespace

bool parse_ipv4_range(std::string_view text, Ipv4Range& out) {
  uint32_t address = 0;
  if (!take_address(text, address)) return false;
  uint32_t prefix = kPrefixMax;
  if (!text.empty()) {
    if (text.front() != '/') return false;
    text.remove_prefix(1);
    // Two digits at most: "/032" is not a prefix length anyone means.
    if (!take_number(text, 2, prefix) || prefix > kPrefixMax) return false;
  }
  if (!text.empty()) return false;
  // A shift by 32 is undefined, so "/0" is written out.
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (kPrefixMax - prefix);
  out = {address & mask, mask};
  return true;
}

}  // namespace tenvarix::policy

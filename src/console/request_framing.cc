/*
 * Finds the end of one HTTP request in a growing buffer. It keeps nothing between calls: each call
 * scans the head again from the first byte, collects the body facts through note_header and then
 * checks that the body has arrived.
 */
#include "console/request_framing.h"

#include <cctype>
#include <limits>

namespace tenvarix::console {
namespace {

// Header names compare without regard to case. The casts matter because tolower is undefined for a
// negative char.
bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "Name: value" of a head line without its CR LF; false without a colon.
bool split_header(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return true;
}

// Leading decimal digits; saturates instead of wrapping.
size_t leading_number(std::string_view text) {
  size_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const size_t digit = static_cast<size_t>(c - '0');
    // Tests before multiplying. With a 64-bit size_t, 1844674407370955161 followed by 5 still fits
    // exactly, while followed by 6 it gives the maximum, which stays above any smaller body limit.
    if (number > (std::numeric_limits<size_t>::max() - digit) / 10) return std::numeric_limits<size_t>::max();
    number = number * 10 + digit;
  }
  return number;
}

struct HeadFacts {
  bool has_length = false;
  size_t length = 0;
  bool transfer_encoding = false;
};

void note_header(std::string_view line, HeadFacts& facts) {
  std::string_view name, value;
  if (!split_header(line, name, value)) return;
  if (names_equal(name, "Content-Length") && !facts.has_length) {
    facts.has_length = true;
    facts.length = leading_number(value);
  } else if (names_equal(name, "Transfer-Encoding")) {
    facts.transfer_encoding = true;
  }
}

}  // namespace

RequestFrame frame_request(std::string_view received, size_t max_head, size_t max_body) {
  const size_t first_end = received.find('\n');
  if (first_end == std::string_view::npos) {
    // Without a line end the head is still open, so more bytes are awaited only while the limit is
    // not passed.
    return {received.size() > max_head ? FrameState::kHeadTooLarge : FrameState::kIncomplete, 0};
  }
  HeadFacts facts;
  size_t at = first_end + 1;
  for (;;) {
    if (at > max_head) return {FrameState::kHeadTooLarge, 0};
    const size_t end = received.find('\n', at);
    if (end == std::string_view::npos) {
      return {received.size() > max_head ? FrameState::kHeadTooLarge : FrameState::kIncomplete, 0};
    }
    const std::string_view line = received.substr(at, end + 1 - at);
    at = end + 1;
    if (line.size() < 2 || line[line.size() - 2] != '\r') continue;
    if (line.size() == 2) break;
    note_header(line.substr(0, line.size() - 2), facts);
  }
  // The loop tests the limit before each line, so the closing empty line may itself have crossed
  // it.
  if (at > max_head) return {FrameState::kHeadTooLarge, 0};
  // Checked before the length, so a request with both headers is refused too.
  if (facts.transfer_encoding) return {FrameState::kLengthRequired, 0};
  if (facts.length > max_body) return {FrameState::kBodyTooLarge, 0};
  // Compares by subtraction, which cannot wrap since at never exceeds the received size.
  if (received.size() - at < facts.length) return {FrameState::kIncomplete, 0};
  return {FrameState::kComplete, at + facts.length};
}

}  // namespace tenvarix::console

// Where one HTTP/1.1 request ends in the bytes a connection has delivered so
// far. The console reads whole requests before any request thread sees them,
// so a client that sends its head or body a byte at a time holds no thread:
// the request threads only ever parse bytes that are all there.
#pragma once

#include <cstddef>
#include <string_view>

namespace tenvarix::console {

enum class FrameState {
  kIncomplete,      // more bytes are needed
  kComplete,        // the first `length` bytes are the whole request
  kHeadTooLarge,    // no end of the head within the head limit: 431
  kBodyTooLarge,    // Content-Length beyond the body limit: 413
  kLengthRequired,  // a Transfer-Encoding body, whose end only its chunks tell: 411
};

struct RequestFrame {
  FrameState state = FrameState::kIncomplete;
  size_t length = 0;  // kComplete only
};

// The head ends at the first line after the request line that is exactly
// CR LF; lines that do not end in CR LF are skipped, as the HTTP library that
// parses the request skips them, so both find the same end and the same
// Content-Length (the first such header; its leading digits, none being 0).
[[nodiscard]] RequestFrame frame_request(std::string_view received, size_t max_head, size_t max_body);

}  // namespace tenvarix::console

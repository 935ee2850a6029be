/*
 * Checks how frame_request splits a receive buffer into requests, using a table of raw byte
 * strings. Each case gives the bytes received so far and expects a state and a length, with limits
 * small enough to be crossed by short strings. The cases cover partial input, body lengths, lines
 * without CR, both limits and chunked bodies.
 */
#include "console/request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace tenvarix::console {
namespace {

// The case that ends just at the limit adds up to this: 16 bytes of request line, 3 of "X: ", 41
// of filler and 4 of line ends make 64, which is still accepted.
constexpr size_t kHead = 64;
// A declared length of 17 is refused from the head alone, before any body byte has come.
constexpr size_t kBody = 16;

TEST(RequestFramingTest, FindsWhereEachRequestEndsAsTheParserWill) {
  struct Case {
    const char* name;
    std::string received;
    FrameState state;
    // Head, blank line and body together, and 0 unless the frame is complete. "body counted" has
    // 18 + 19 + 2 bytes of head and 3 of body, so 42; the "GET" after them belongs to the next
    // request.
    size_t length;
  } cases[] = {
      {"nothing yet", "", FrameState::kIncomplete, 0},
      {"request line only", "GET / HTTP/1.1\r\n", FrameState::kIncomplete, 0},
      {"head whole", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", FrameState::kComplete, 27},
      {"the next request is not part of it", "GET / HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n", FrameState::kComplete, 18},
      {"body counted", "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET", FrameState::kComplete, 42},
      {"body not yet whole", "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", FrameState::kIncomplete, 0},
      {"name in any case, value after tabs", "POST /a HTTP/1.1\r\ncontent-LENGTH:\t2\r\n\r\nab", FrameState::kComplete,
       41},
      {"first length counts", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 9\r\n\r\nab",
       FrameState::kComplete, 59},
      {"length without digits is none", "POST /a HTTP/1.1\r\nContent-Length: x\r\n\r\n", FrameState::kComplete, 39},
      // A line without CR is skipped by the parser: neither an end nor a header.
      {"bare LF line skipped, body and all", "GET / HTTP/1.1\nContent-Length: 2\n\r\nab", FrameState::kComplete, 35},
      {"bare LF blank line is no end", "GET / HTTP/1.1\r\n\n\n", FrameState::kIncomplete, 0},
      {"head beyond the limit", "GET / HTTP/1.1\r\nX: " + std::string(kHead, 'a'), FrameState::kHeadTooLarge, 0},
      {"request line beyond the limit", "GET /" + std::string(kHead, 'a'), FrameState::kHeadTooLarge, 0},
      {"head ends just at the limit", "GET / HTTP/1.1\r\nX: " + std::string(kHead - 23, 'a') + "\r\n\r\n",
       FrameState::kComplete, kHead},
      {"body beyond the limit", "POST /a HTTP/1.1\r\nContent-Length: 17\r\n\r\n", FrameState::kBodyTooLarge, 0},
      {"length that overflows", "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       FrameState::kBodyTooLarge, 0},
      {"chunked body", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", FrameState::kLengthRequired, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestFrame frame = frame_request(c.received, kHead, kBody);
    EXPECT_EQ(frame.state, c.state);
    EXPECT_EQ(frame.length, c.length);
  }
}

}  // namespace
}  // namespace tenvarix::console

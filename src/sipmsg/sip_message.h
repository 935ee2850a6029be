// Building a response from a request, and the two Via rewrites of relayed
// messages. Messages are handled as text, line by line, never as a tree.
//
// Output limits: a built response fits kResponseSize bytes, a request with
// the system's Via kViaMessageSize bytes, a message with a line removed
// kRemovedMax characters. A SIP message cut at a buffer's end would be
// malformed, so a result that does not fit is refused (result 0, out emptied)
// rather than cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sipmsg/header_values.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::sipmsg {

constexpr size_t kResponseSize = 1500;     // built response, NUL included
constexpr size_t kViaMessageSize = 2048;   // request with our Via, NUL included
constexpr size_t kRemovedMax = 2000;       // characters, plus the NUL
constexpr size_t kRequestSize = 2048 + 1;  // one datagram of the SIP port and a NUL
constexpr size_t kHostTextSize = 256;      // contact_host: host or host:port
constexpr size_t kStatusTextSize = 128;    // custom_status, as [AllBusy] CustomStatus
constexpr size_t kTagSize = 64;
constexpr int kDefaultMaxForwards = 70;
// The custom status code whose status line is custom_status.
constexpr int kCustomStatusCode = 9999;

// One response being built; a local object of the thread that answers.
class SipMessage {
 public:
  SipMessage() = default;
  SipMessage(const SipMessage&) = delete;
  SipMessage& operator=(const SipMessage&) = delete;

  // The host, or host:port, after the "@" of the response's Contact URI.
  void set_contact_host(const char* host);
  // Status line for kCustomStatusCode, such as "406 Not Acceptable".
  void set_custom_status(const char* status);
  // Highest Max-Forwards that a 302 may carry.
  void set_max_forwards(int32_t max_forwards) { max_forwards_ = max_forwards; }

  // Builds the response to request with code into out (capacity size): the
  // status line, the request's header lines rewritten by rewrite_header, the
  // empty line; no body. Returns 1 when a status line was written. Returns 0
  // with out untouched for a request without CR LF; 0 with out emptied for an
  // unknown code or a response that does not fit into min(size,
  // kResponseSize) or a request longer than kRequestSize - 1.
  [[nodiscard]] int build_response(char* out, size_t size, int code, const char* request);
  // First step of build_response: "SIP/2.0 <text>\r\n" into the response.
  // Code 9999 takes custom_status when its number is 400..699, else becomes
  // "600 Busy Everywhere". Returns 0 for a code without a status text.
  [[nodiscard]] int build_status_line(int code);
  // Applies the header table to one request line (without its CR LF);
  // returns 1 when a line was written into the response, 0 when dropped.
  int rewrite_header(std::string_view line);

  const char* response() const { return response_; }
  const char* request_user() const { return request_user_; }
  const char* to_user() const { return to_user_; }
  const char* tag() const { return tag_; }
  const char* custom_status() const { return custom_status_; }
  int32_t status_code() const { return status_code_; }
  int32_t max_forwards() const { return max_forwards_; }
  int32_t header_count() const { return header_count_; }

 private:
  char request_[kRequestSize] = {};
  char response_[kResponseSize] = {};
  // Appends into response_; its overflow flag refuses the whole build.
  TextWriter writer_{response_, kResponseSize};
  char contact_host_[kHostTextSize] = {};
  char custom_status_[kStatusTextSize] = {};
  char request_user_[kUserSize] = {};
  char to_user_[kUserSize] = {};
  int32_t status_code_ = 0;
  int32_t max_forwards_ = kDefaultMaxForwards;
  int32_t header_count_ = 0;
  char tag_[kTagSize] = {};
};

// Removes the line holding the first occurrence of text together with the
// line break before it; a message without text is copied unchanged, and so
// is one where text stands only on the first line. Returns 1; 0 with out
// untouched for a message without "SIP/2.0"; 0 with out emptied when the
// result exceeds kRemovedMax characters or size - 1.
[[nodiscard]] int remove_line_with(char* out, size_t size, const char* message, const char* text);

}  // namespace tenvarix::sipmsg

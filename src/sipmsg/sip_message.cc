#include "sipmsg/sip_message.h"

#include <cstdlib>
#include <cstring>

#include "common/bounded_copy.h"
#include "sipmsg/hex_id.h"
#include "sipmsg/status_text.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::sipmsg {
namespace {

using std::string_view_literals::operator""sv;

constexpr std::string_view kCrLf = "\r\n";
constexpr int kCustomStatusMin = 400;
constexpr int kCustomStatusMax = 699;
constexpr int kRedirectCode = 302;
constexpr char kFallbackStatus[] = "600 Busy Everywhere";
constexpr int kFallbackCode = 600;
// Digits beyond this are ignored so that the value cannot overflow; any
// Max-Forwards this large is lowered to max_forwards anyway.
constexpr int kMaxForwardsDigits = 9;

// Leading decimal number of a header value: optional sign, then digits.
int32_t leading_number(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int32_t value = 0;
  for (int digits = 0; i < text.size() && digits < kMaxForwardsDigits; ++i, ++digits) {
    if (text[i] < '0' || text[i] > '9') break;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// True when line begins with name (which ends in ": ") and the value
// follows that one space directly: "CSeq:  1" is not a CSeq line here.
bool is_header(std::string_view line, std::string_view name) {
  return line.starts_with(name) && (line.size() == name.size() || line[name.size()] != ' ');
}

// Writer bounded by the caller's buffer and by the message's own limit.
TextWriter bounded_writer(char* out, size_t size, size_t limit) { return TextWriter(out, size < limit ? size : limit); }

// Finishes a rewrite: a result that was cut is withdrawn.
int finish(TextWriter& writer) {
  if (!writer.overflow()) return 1;
  writer.clear();
  return 0;
}

// Start of the last CR LF that ends before pos, or nullptr.
const char* last_crlf_before(const char* text, const char* pos) {
  for (size_t i = static_cast<size_t>(pos - text); i >= 2; --i) {
    if (text[i - 2] == '\r' && text[i - 1] == '\n') return text + i - 2;
  }
  return nullptr;
}

}  // namespace

void SipMessage::set_contact_host(const char* host) { common::str_copy(contact_host_, host); }

void SipMessage::set_custom_status(const char* status) { common::str_copy(custom_status_, status); }

int SipMessage::build_response(char* out, size_t size, int code, const char* request) {
  if (request == nullptr) return 0;
  if (std::strlen(request) >= kRequestSize) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return 0;
  }
  common::str_copy(request_, request);
  invite_user(request_user_, sizeof request_user_, request_);
  sipmsg::to_user(to_user_, sizeof to_user_, request_);

  const char* line_end = std::strstr(request_, "\r\n");
  if (line_end == nullptr) return 0;
  const int result = build_status_line(code);
  hex_id_generator().next_hex(tag_, sizeof tag_, static_cast<int>(kTagDigits));

  // The empty line ends the header section (RFC 3261 §7): what follows is
  // a body, or noise after it (§18.3), and a line there that looks like a
  // header must not become one of the answer's (a second CSeq, a foreign
  // Call-ID).
  for (const char* line = line_end + 2; (line_end = std::strstr(line, "\r\n")) != nullptr && line_end != line;
       line = line_end + 2) {
    rewrite_header(std::string_view(line, static_cast<size_t>(line_end - line)));
  }
  writer_.append(kCrLf);

  TextWriter output = bounded_writer(out, size, kResponseSize);
  if (result == 0 || writer_.overflow()) return 0;
  output.append(std::string_view(response_, writer_.length()));
  return finish(output);
}

int SipMessage::build_status_line(int code) {
  writer_ = TextWriter(response_, sizeof response_);
  const char* text = nullptr;
  if (code == kCustomStatusCode) {
    const long number = std::strtol(custom_status_, nullptr, 10);
    if (number >= kCustomStatusMin && number <= kCustomStatusMax) {
      text = custom_status_;
    } else {
      code = kFallbackCode;
      text = kFallbackStatus;
    }
  } else {
    text = status_text(code);
    if (text == nullptr) return 0;
  }
  status_code_ = code;
  writer_.append("SIP/2.0 "sv);
  writer_.append(text);
  writer_.append(kCrLf);
  return writer_.overflow() ? 0 : 1;
}

int SipMessage::rewrite_header(std::string_view line) {
  if (is_header(line, "Via: ") || is_header(line, "From: ")) {
    writer_.append(line);
  } else if (is_header(line, "To: ")) {
    writer_.append(line);
    if (line.find("tag=") == std::string_view::npos) {
      writer_.append(";tag="sv);
      writer_.append(tag_);
    }
  } else if (is_header(line, "Call-ID: ") || is_header(line, "CSeq: ")) {
    writer_.append(line);
  } else if (is_header(line, "Max-Forwards: ")) {
    if (status_code_ != kRedirectCode) return 0;
    int32_t hops = leading_number(line.substr(sizeof "Max-Forwards: " - 1)) - 1;
    if (hops > max_forwards_) hops = max_forwards_;
    if (hops < 1) hops = 0;
    char number[kNumberValueSize];
    common::format_len(number, sizeof number, "%d", static_cast<int>(hops));
    writer_.append("Max-Forwards: "sv);
    writer_.append(number);
  } else if (is_header(line, "Content-Length: ")) {
    writer_.append("Content-Length: 0"sv);
  } else if (is_header(line, "Expires: ")) {
    writer_.append("Expires: 300"sv);
  } else if (is_header(line, "Contact: ")) {
    const char* user = request_user_[0] != '\0' ? request_user_ : to_user_;
    writer_.append("Contact: <sip:"sv);
    if (user[0] != '\0') {
      writer_.append(user);
      writer_.append('@');
    }
    writer_.append(contact_host_);
    writer_.append('>');
  } else if (is_header(line, "User-Agent: ")) {
    writer_.append("User-Agent: Tenvarix"sv);
  } else {
    return 0;
  }
  writer_.append(kCrLf);
  if (writer_.overflow()) {
    return 0;  // the whole build is refused
  }
  ++header_count_;
  return 1;
}

int remove_line_with(char* out, size_t size, const char* message, const char* text) {
  if (message == nullptr || std::strstr(message, "SIP/2.0") == nullptr) return 0;
  TextWriter writer = bounded_writer(out, size, kRemovedMax + 1);
  const char* found = (text != nullptr && *text != '\0') ? std::strstr(message, text) : nullptr;
  const char* cut = found != nullptr ? last_crlf_before(message, found) : nullptr;
  if (cut == nullptr) {
    writer.append(std::string_view(message));
    return finish(writer);
  }
  writer.append(text_between(message, cut));
  const char* next = std::strstr(found + std::strlen(text), "\r\n");
  if (next != nullptr) writer.append(std::string_view(next));
  return finish(writer);
}

}  // namespace tenvarix::sipmsg

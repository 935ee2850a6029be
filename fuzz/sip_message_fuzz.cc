// Arbitrary bytes, cut to one SIP datagram and NUL-terminated as the SIP
// loop does, through every rewrite and header reader of the message layer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sipmsg/header_values.h"
#include "sipmsg/sip_message.h"

namespace {

constexpr size_t kDatagramMax = 2048;  // the SIP port's receive limit

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tenvarix::sipmsg;
  static char text[kDatagramMax + 1];
  const size_t n = size < kDatagramMax ? size : kDatagramMax;
  std::memcpy(text, data, n);
  text[n] = '\0';

  static char out[kViaMessageSize];
  {
    SipMessage message;
    message.set_contact_host("127.0.0.1:5060");
    message.set_custom_status("406 Not Acceptable");
    (void)message.build_response(out, kResponseSize, 302, text);
    (void)message.build_response(out, kResponseSize, kCustomStatusCode, text);
  }
  (void)add_via(out, sizeof out, text, "127.0.0.1:5060", "z9hG4bK-0123456789abcdef");
  (void)remove_line_with(out, kRemovedMax + 1, text, "branch=");
  replace_contact_host(out, sizeof out, text, "127.0.1.1:5062");

  char value[kHeaderValueMax + 1];
  call_id_value(value, kHeaderValueMax, text);
  contact_value(value, kHeaderValueMax, text);
  char user[kUserSize];
  invite_user(user, sizeof user, text);
  to_user(user, sizeof user, text);
  char key[kNumberValueSize];
  key_value(key, sizeof key, text, "ID=");
  (void)key_value_int(nullptr, text, "CSeq: ");
  (void)key_value_hex(nullptr, text, "tag=");
  return 0;
}

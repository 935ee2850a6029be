// Arbitrary bytes, cut to one SIP datagram and NUL-terminated as the SIP
// loop does, through every rewrite and header reader of the message layer.
// Each result is held to its contract: a length returned is the length
// written, within the capacity given, and a refused rewrite leaves an empty
// text rather than a cut one.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz_env.h"
#include "sipmsg/header_values.h"
#include "sipmsg/relay_request.h"
#include "sipmsg/sip_message.h"
#include "sipmsg/text_search.h"

namespace {

// The PBX a relayed request came from.
const tenvarix::common::SockAddr kRelaySource{AF_INET, htons(5060), {htonl(0x7f000209u)}, {}};

using namespace tenvarix::sipmsg;

constexpr size_t kDatagramMax = kRequestSize - 1;  // the SIP port's receive limit
constexpr int kResponseCodes[] = {100, 200, 302, 404, 486, 503, 600, kCustomStatusCode};

void check(bool holds) {
  if (!holds) std::abort();
}

// Two codes per input, one of them the 302 with its own Max-Forwards rule;
// the input's length picks the other, so that every code is reached.
void responses(const char* text, size_t size) {
  static char out[kResponseSize];
  constexpr size_t kCodes = sizeof kResponseCodes / sizeof kResponseCodes[0];
  for (int code : {302, kResponseCodes[size % kCodes]}) {
    SipMessage message;
    message.set_contact_host("127.0.0.1:5060");
    message.set_custom_status("406 Not Acceptable");
    if (message.build_response(out, sizeof out, code, text) != 0) {
      check(strnlen(out, sizeof out) < sizeof out);
      check(std::strncmp(out, "SIP/2.0 ", 8) == 0);
    }
  }
}

void rewrites(const char* text) {
  static char out[kViaMessageSize];
  if (add_via(out, sizeof out, text, "127.0.0.1:5060", "z9hG4bK-0123456789abcdef", kRelaySource) != 0) {
    check(strnlen(out, sizeof out) < sizeof out);
    check(find_text(out, "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-0123456789abcdef") != nullptr);
  } else {
    check(out[0] == '\0');
  }
  if (remove_line_with(out, kRemovedMax + 1, text, "branch=z9hG4bK-") != 0) {
    check(std::strlen(out) <= kRemovedMax);
  }
  const size_t n = replace_contact_host(out, sizeof out, text, "127.0.1.1:5062");
  check(n == std::strlen(out) && n < sizeof out);
}

void header_readers(const char* text) {
  char value[kHeaderValueMax + 1];
  for (size_t (*reader)(char*, size_t, const char*) : {call_id_value, contact_value}) {
    const size_t n = reader(value, kHeaderValueMax, text);
    check(n == 0 || (n - 1 == std::strlen(value) && n - 1 <= kHeaderValueMax));
  }
  for (const char* key : {"\r\nVia:", "\r\nCSeq:", "\r\nTo:", "\r\nFrom:", "branch="}) {
    const size_t n = header_value(value, kHeaderValueMax, text, key);
    check(n == 0 || (n - 1 == std::strlen(value) && n == header_value(nullptr, kHeaderValueMax, text, key)));
  }
  char replaced[kHeaderValueMax + 1];
  if (contact_value(value, kHeaderValueMax, text) != 0) {
    const char* end = replace_uri_host(replaced, sizeof replaced, value, "127.0.1.1:5062");
    check(static_cast<size_t>(end - replaced) == std::strlen(replaced));
  }
  char user[kUserSize];
  for (size_t (*reader)(char*, size_t, const char*) : {invite_user, to_user}) {
    check(reader(user, sizeof user, text) == std::strlen(user));
  }
  check(to_user_max(user, 16, text) <= 16);
  char key[kNumberValueSize];
  (void)key_value(key, sizeof key, text, "ID=");
  check(std::strlen(key) < sizeof key);
  (void)key_value_int(nullptr, text, "CSeq: ");
  (void)key_value_hex(nullptr, text, "tag=");
}

void searches(const char* text) {
  (void)text_prefix_nocase(text, "invite ");
  (void)is_plain_text(text);
  if (const char* found = line_find_text(text, "SIP/2.0")) check(found >= text);
  if (const char* found = line_find_char(text, ';')) check(*found == ';');
  (void)text_equal_len(text, "SIP/2.0 200 OK\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tenvarix::fuzz::fuzz_env_init();
  static char text[kDatagramMax + 1];
  const size_t length = tenvarix::fuzz::datagram_text(text, kDatagramMax, data, size);
  responses(text, length);
  rewrites(text);
  header_readers(text);
  searches(text);
  return 0;
}

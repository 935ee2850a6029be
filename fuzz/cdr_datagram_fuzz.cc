// A short run of CDR report datagrams through the CDR port's handler, so that
// a call can be opened, answered, ended and closed (which writes its line) in
// one input. Every acknowledgement must be a whole text within the reply
// buffer that ends as the devices expect it to.
//
// Input: up to kMaxDatagrams report bodies separated by NUL bytes; each is
// sent as "[CDR]: " and the body, cut to one datagram. A body that starts
// with a 0x01 byte is sent as it stands, without the prefix, and is dropped
// as the server loop drops it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cdr/cdr_datagram.h"
#include "cdr/cdr_table.h"
#include "common/views.h"
#include "fuzz_env.h"
#include "sipmsg/text_search.h"

namespace {

using namespace tenvarix;

constexpr int kMaxDatagrams = 8;
constexpr size_t kPrefixLen = sizeof cdr::kCdrPrefix - 1;
constexpr char kAckEnd[] = "; status=ACK\r\n";

void init_once() {
  static const bool done = [] {
    fuzz::fuzz_env_init();
    for (common::ViewId view : {common::ViewId::kLog, common::ViewId::kSet, common::ViewId::kEvent}) {
      common::view_build(view);
    }
    cdr::cdr_reset_table();
    return true;
  }();
  (void)done;
}

// One datagram claims at most one record, and records are claimed from the
// front: clearing the first kMaxDatagrams gives every input the fresh table.
void clear_records() {
  for (int i = 0; i < kMaxDatagrams; ++i) cdr::cdr_record(i) = cdr::CdrRecord{};
}

void handle(const char* text) {
  if (sipmsg::text_prefix_len(text, cdr::kCdrPrefix) == 0) return;
  static char reply[cdr::kCdrReplySize];
  const size_t length = cdr::cdr_handle_datagram(reply, text);
  if (length == 0) return;
  if (length >= cdr::kCdrReplySize || std::memchr(reply, '\0', length) != nullptr) std::abort();
  if (length < sizeof kAckEnd - 1 ||
      std::memcmp(reply + length - (sizeof kAckEnd - 1), kAckEnd, sizeof kAckEnd - 1) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  init_once();
  clear_records();
  static char text[cdr::kCdrDatagramMax + 1];
  const uint8_t* p = data;
  const uint8_t* const end = data + size;
  for (int n = 0; n < kMaxDatagrams && p < end; ++n) {
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(p, '\0', end - p));
    if (stop == nullptr) stop = end;
    const size_t body = static_cast<size_t>(stop - p);
    if (body > 0 && p[0] == 0x01) {
      fuzz::datagram_text(text, cdr::kCdrDatagramMax, p + 1, body - 1);
    } else {
      std::memcpy(text, cdr::kCdrPrefix, kPrefixLen);
      fuzz::datagram_text(text + kPrefixLen, cdr::kCdrDatagramMax - kPrefixLen, p, body);
    }
    handle(text);
    p = stop + 1;
  }
  return 0;
}

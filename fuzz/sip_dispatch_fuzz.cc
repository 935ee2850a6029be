// A short exchange of datagrams on the SIP port, handed to the dispatch as
// the SIP server loop hands them, against the small site of fuzz_site.h
// (whose recorder checks everything sent). The first datagram also goes
// through the forwarding rewrite of one channel in both directions, whatever
// its Call-ID.
//
// Input: one byte of site options, then up to kMaxDatagrams datagrams
// separated by NUL bytes, each a sender byte and the datagram's text. The
// site is set up anew for every input, so that a finding replays alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "channels/channel_table.h"
#include "fuzz_env.h"
#include "fuzz_site.h"
#include "routing/relay_rewrite.h"
#include "routing/sip_dispatch.h"
#include "routing/sip_reply.h"
#include "sipmsg/sip_message.h"

namespace {

using namespace tenvarix;

constexpr size_t kDatagramMax = sipmsg::kRequestSize - 1;  // the SIP loop's 2048
constexpr int kMaxDatagrams = 8;

// A text the rewrite accepts must fit the buffer it was given; one it
// refuses leaves the buffer empty, never a cut message.
void rewrite_both_ways(const common::SockAddr& sender, const char* text) {
  static char out[routing::kReplySize];
  for (channels::ForwardDirection direction :
       {channels::ForwardDirection::kTowardsDevice, channels::ForwardDirection::kTowardsCaller}) {
    common::SockAddr to = sender;
    const bool rewritten = routing::rewrite_for_forwarding(direction, text, sender, out, sizeof out, to);
    if (strnlen(out, sizeof out) >= sizeof out || (!rewritten && out[0] != '\0')) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::fuzz_site_reset(data[0]);

  static char text[kDatagramMax + 1];
  static routing::SipReply reply;
  const uint8_t* p = data + 1;
  const uint8_t* const end = data + size;
  for (int n = 0; n < kMaxDatagrams && p < end; ++n) {
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(p, '\0', end - p));
    if (stop == nullptr) stop = end;
    if (stop == p) {  // no sender byte: nothing is received
      ++p;
      continue;
    }
    fuzz::datagram_text(text, kDatagramMax, p + 1, static_cast<size_t>(stop - p) - 1);
    if (n == 0) rewrite_both_ways(fuzz::fuzz_sender(*p), text);
    routing::handle_datagram(reply, text, fuzz::fuzz_sender(*p));
    p = stop + 1;
  }
  return 0;
}

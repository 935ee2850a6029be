// The per-datagram rewrites of the SIP hot path on a typical INVITE; the
// build of a 486 is the answer to every SMS-notification INVITE.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include "sipmsg/header_values.h"
#include "sipmsg/relay_request.h"
#include "sipmsg/sip_message.h"

namespace tenvarix::sipmsg {
namespace {

// The PBX a relayed request came from.
const tenvarix::common::SockAddr kRelaySource{AF_INET, htons(5060), {htonl(0x7f000209u)}, {}};

constexpr char kInvite[] =
    "INVITE sip:100@127.0.1.1:5062 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-pbx1;rport\r\n"
    "From: \"200\" <sip:200@127.0.0.5>;tag=as5d1c\r\n"
    "To: <sip:100@127.0.1.1>\r\n"
    "Contact: <sip:200@127.0.0.5:5060>\r\n"
    "Call-ID: 3c2a5e1f7b9d@127.0.0.5\r\n"
    "CSeq: 102 INVITE\r\n"
    "User-Agent: PBX\r\n"
    "Max-Forwards: 70\r\n"
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 129\r\n"
    "\r\n"
    "v=0\r\n"
    "o=root 1 1 IN IP4 127.0.0.5\r\n"
    "s=session\r\n"
    "c=IN IP4 127.0.0.5\r\n"
    "t=0 0\r\n"
    "m=audio 10000 RTP/AVP 8 0\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

// The input is constant and the output goes to a separate buffer, so each iteration rewrites the
// same INVITE and never one that already has the added Via.
void BM_AddVia(benchmark::State& state) {
  char out[kViaMessageSize];
  // Declared ahead of the loop, so one meter spans the whole run instead of being rebuilt in each
  // iteration.
  tenvarix::bench::AllocMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        add_via(out, sizeof out, kInvite, "127.0.0.1:5060", "z9hG4bK-0123456789abcdef", kRelaySource));
    // DoNotOptimize above keeps only the returned value alive; this makes the compiler treat the
    // bytes written to the buffer as read too.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AddVia);

void BM_BuildResponse(benchmark::State& state) {
  char out[kResponseSize];
  tenvarix::bench::AllocMeter meter(state);
  for (auto _ : state) {
    // Built anew inside the loop, so the timing includes construction, setting the contact host
    // and destruction, and no state passes from one response to the next.
    SipMessage message;
    message.set_contact_host("127.0.0.1:5060");
    benchmark::DoNotOptimize(message.build_response(out, sizeof out, 486, kInvite));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildResponse);

void BM_CallIdValue(benchmark::State& state) {
  // One byte longer than the limit passed to call_id_value below, which is kHeaderValueMax and not
  // the array's size; change the two together.
  char call_id[kHeaderValueMax + 1];
  tenvarix::bench::AllocMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call_id_value(call_id, kHeaderValueMax, kInvite));
  }
}
BENCHMARK(BM_CallIdValue);

}  // namespace
}  // namespace tenvarix::sipmsg

/*
 * Builds a SIP MESSAGE and sends it to a channel's device as a single datagram.
 * send_message_request resolves the address, gathers the texts in local buffers, has
 * format_message_request write them out and passes the result to the SIP socket. The fields struct
 * holds pointers only, so those buffers must live until the formatting is done. The CSeq counter
 * is the one piece of state kept between calls, and it is atomic so that threads can share it.
 */
#include "devices/message_request.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/version.h"
#include "sipmsg/hex_id.h"

namespace tenvarix::devices {
namespace {

// Shared by every MESSAGE to every channel; starts at 0 with the process.
std::atomic<int32_t> message_cseq{0};

constexpr int kIdDigits = static_cast<int>(sipmsg::kTagDigits);

// device_host, ":" and device_port_text.
constexpr size_t kTargetSize = channels::kHostTextSize + channels::kPortTextSize + 1;

}  // namespace

size_t format_message_request(char* out, const MessageRequestFields& f) {
  // The target fills the request line and To, the local host fills Via, From and Contact.
  // Content-Length is the byte count of the body, so it holds for UTF-8 text too.
  const int length = std::snprintf(out, kMessageRequestSize,
                                   "MESSAGE sip:%s SIP/2.0\r\n"
                                   "Via: SIP/2.0/UDP %s;branch=%s;rport\r\n"
                                   "From: <sip:%s>;tag=%s\r\n"
                                   "To: <sip:%s>\r\n"
                                   "Call-ID: %s\r\n"
                                   "CSeq: %d MESSAGE\r\n"
                                   "Contact: <sip:%s>\r\n"
                                   "Content-Type: text/plain;charset=utf-8\r\n"
                                   "Max-Forwards: 70\r\n"
                                   "User-Agent: Tenvarix v%s\r\n"
                                   "Content-Length: %zu\r\n"
                                   "\r\n%s",
                                   f.target, f.local_host, f.branch, f.local_host, f.tag, f.target, f.call_id, f.cseq,
                                   f.local_host, common::kProgramVersion, std::strlen(f.body), f.body);
  // snprintf returns the length the whole text would have had, without its NUL. A result of 1024
  // therefore already means a lost byte, and 1023 is the longest request accepted.
  if (length < 0 || static_cast<size_t>(length) >= kMessageRequestSize) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(length);
}

int32_t next_message_cseq() {
  int32_t current = message_cseq.load(std::memory_order_relaxed);
  int32_t next;
  do {
    // After 1000 comes 1, so 0 is never handed out. A failed exchange reloads current, which is
    // why next is worked out again inside the loop.
    next = current >= kMessageCseqMax ? 1 : current + 1;
  } while (!message_cseq.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

int send_message_request(const char* body, int index) {
  common::SockAddr device_addr{};
  // Resolved first, so that a bad address uses up no sequence number.
  if (!channels::resolve_device_addr(index, &device_addr)) return 0;

  char host[channels::kHostTextSize];
  char port[channels::kPortTextSize];
  channels::channel_copy_device_host(index, host, sizeof host);
  channels::channel_copy_device_port_text(index, port, sizeof port);
  char target[kTargetSize];
  common::format_len(target, sizeof target, "%s:%s", host, port);

  MessageRequestFields fields{};
  fields.target = target;
  fields.local_host = channels::site_config().uri_host_ql;
  fields.cseq = next_message_cseq();
  // Drawn in this order from the one generator: branch, tag, Call-ID.
  char branch[channels::kBranchSize];
  char tag[sipmsg::kTagDigits + 1];
  char call_id[sipmsg::kTagDigits + 1];
  sipmsg::new_branch(branch, sizeof branch);
  sipmsg::next_hex(tag, sizeof tag, kIdDigits);
  sipmsg::next_hex(call_id, sizeof call_id, kIdDigits);
  fields.branch = branch;
  fields.tag = tag;
  fields.call_id = call_id;
  fields.body = body;

  char request[kMessageRequestSize];
  const size_t length = format_message_request(request, fields);
  // The sequence number is already spent here, so a refused request leaves a gap in the CSeq
  // values.
  if (length == 0) return 0;
  // MESSAGE traffic never enters the SIP trace, so no trace entry is written.
  return channels::sip_send(request, length, device_addr);
}

void message_cseq_reset_for_test() { message_cseq.store(0); }

}  // namespace tenvarix::devices

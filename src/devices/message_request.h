// Outgoing SIP MESSAGE requests to a channel's device: the carrier of the
// poller's questions. Sent once and forgotten; no transaction is kept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::devices {

constexpr size_t kMessageRequestSize = 1024;
constexpr int32_t kMessageCseqMax = 1000;  // the counter runs 1 .. 1000, then 1

// The per-request values of a MESSAGE, all NUL-terminated texts.
struct MessageRequestFields {
  const char* target;      // device_host ":" device_port_text
  const char* local_host;  // uri_host_ql
  const char* branch;
  const char* tag;
  const char* call_id;
  int32_t cseq;
  const char* body;
};

// Writes the request into out (kMessageRequestSize bytes). Returns its length,
// or 0 with out emptied when the whole request would not fit: a cut request
// would carry a wrong Content-Length, so it is refused instead.
size_t format_message_request(char* out, const MessageRequestFields& fields);

// The next value of the process-wide sequence number (atomic, 1 .. 1000).
int32_t next_message_cseq();

// Sends body to channel index as one MESSAGE datagram on the SIP socket.
// Returns the bytes sent, a negative value when the send failed, or 0 when
// nothing was sent: the device address did not resolve (the channel then
// shows "addr err") or the request would not fit its buffer.
int send_message_request(const char* body, int index);

// Sequence number back to 0, so that the next request carries 1 (tests).
void message_cseq_reset_for_test();

}  // namespace tenvarix::devices

// The notify datagram: one short text to the [NotifyTo] address for every
// applied status report, so that a monitor can follow free/busy states.
#pragma once

#include <cstddef>

namespace tenvarix::devices {

constexpr size_t kNotifySize = 256;  // the datagram is at most 255 bytes

// True when [NotifyTo] is active and its address has a non-zero IPv4 address
// and a non-zero port.
[[nodiscard]] bool notify_target_complete();

// The four lines, each ended by CR LF, into out (kNotifySize bytes); returns
// the datagram's length (the text is cut, never overrun).
size_t format_notify(char* out, int index, const char* motion, const char* free_flag);

// Sends the datagram for channel index on the SIP socket to the notify
// address; a send failure is not reported.
void send_notify(int index, const char* motion, const char* free_flag);

}  // namespace tenvarix::devices

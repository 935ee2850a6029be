// The small site the SIP-port targets run against: 16 channels (12 voice,
// 4 SMS) on device hosts 127.0.2.1 .. 127.0.2.16 at port 5062, an SMS PBX at
// 127.0.3.1, a notify monitor at 127.0.4.1:5040, and the SIP socket replaced
// by a recorder that aborts on a datagram that is not a whole text of the
// reply buffer or that is addressed to a peer the site does not know.
#pragma once

#include <cstdint>

#include "common/udp_socket.h"

namespace tenvarix::fuzz {

constexpr int kSiteChannels = 16;
constexpr int kSiteVoiceChannels = 12;  // 12 .. 15 are SMS channels
constexpr int kSiteSenders = kSiteChannels + 4;
// Queued for every input, so that an acknowledgement has a job to stop.
constexpr char kQueuedSmsNumber[] = "5551234";

// Site options byte: bit 0 100 Trying first, bit 1 Contact rewrite, bit 2
// notify on, bits 3-5 the all-busy answer, bit 6 every voice channel busy.
// Sets the table, the SMS jobs, the summary and the id generator up anew.
void fuzz_site_reset(uint8_t options);

// 0 the PBX 127.0.1.1:5080, 1..16 channel k-1's device host at 5062, then
// the SMS PBX, a device host at another port, and a stranger; taken modulo.
const common::SockAddr& fuzz_sender(uint8_t selector);

}  // namespace tenvarix::fuzz

// One 20 ms turn of the relay thread.
#pragma once

#include <cstdint>

namespace tenvarix::sms {

// Offers the next job due at now through an idle SMS channel, with the
// number of an idle voice channel between begin and end, and counts the
// offer down whether or not it could be sent.
void sms_relay_turn(uint32_t now, const char* begin, const char* end);

}  // namespace tenvarix::sms

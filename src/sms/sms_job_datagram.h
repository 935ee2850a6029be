// The "[KX-SMS]" job datagram that asks a device to send one short message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sms/sms_job_table.h"

namespace tenvarix::sms {

constexpr size_t kSmsTextMax = 255;      // [SmsNotify] SmsBegin and SmsEnd
constexpr size_t kSmsBufferSize = 1024;  // message text and datagram; ~650 at most

// "%s %s %s" of begin, the voice channel's number and end, into out (capacity
// size, cut). Returns its length.
size_t sms_format_text(char* out, size_t size, const char* begin, const char* number, const char* end);
// The datagram for seq, the device's channel, the job's number and the
// message text into out (capacity size, cut). Returns its length.
size_t sms_format_datagram(char* out, size_t size, uint16_t seq, int32_t device_channel, const char* to,
                           const char* text);

// Sends the job through the SMS channel's device, to the port the device
// reports from, with the number of the voice channel in the text. Logs
// "Msg to SMS-Dev (%s)"; a send failure is not reported.
void send_sms_job(int number_channel, const SmsJob& job, int sms_channel, const char* begin, const char* end);

}  // namespace tenvarix::sms

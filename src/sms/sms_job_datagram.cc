#include "sms/sms_job_datagram.h"

#include <arpa/inet.h>

#include <cstring>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "common/bounded_copy.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/text_search.h"

namespace tenvarix::sms {

size_t sms_format_text(char* out, size_t size, const char* begin, const char* number, const char* end) {
  return common::format_len(out, size, "%s %s %s", begin, number, end);
}

size_t sms_format_datagram(char* out, size_t size, uint16_t seq, int32_t device_channel, const char* to,
                           const char* text) {
  // The text is passed on in the configured bytes; "ucs2" only tells the
  // device that some byte is above 0x80.
  const int ucs2 = sipmsg::is_plain_text(text) ? 0 : 1;
  return common::format_len(out, size, "[KX-SMS]\r\nseq: %d\r\nch: %d\r\nto: %s\r\nucs2: %d\r\nlen: %d\r\n\r\n%s", seq,
                            device_channel, to, ucs2, static_cast<int>(strlen(text)), text);
}

void send_sms_job(int number_channel, const SmsJob& job, int sms_channel, const char* begin, const char* end) {
  common::SockAddr to{};
  if (!channels::channel_device_addr(sms_channel, to)) return;
  const channels::ChannelRecord& device = channels::channel_record(sms_channel);
  to.sin_port = htons(device.report_port.load());
  char where[sipmsg::kIpPortTextSize];
  common::log_event("Msg to SMS-Dev (%s)", sipmsg::sockaddr_text(where, sizeof where, to));

  char number[channels::kNumberSize];
  channels::channel_copy_mobile_number(number_channel, number, sizeof number);
  char text[kSmsBufferSize];
  sms_format_text(text, sizeof text, begin, number, end);
  char datagram[kSmsBufferSize];
  const size_t length =
      sms_format_datagram(datagram, sizeof datagram, job.seq, device.device_channel.load(), job.number, text);
  channels::sip_send(datagram, length, to);
  common::metrics_count(common::Counter::kSmsJobsSent);
}

}  // namespace tenvarix::sms

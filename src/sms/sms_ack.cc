#include "sms/sms_ack.h"

#include <cstring>

#include "channels/channel_table.h"
#include "common/event_log.h"
#include "sipmsg/text_search.h"
#include "sms/sms_job_table.h"
#include "sms/sms_relay.h"

namespace tenvarix::sms {
namespace {

constexpr size_t kAckSkip = 8;  // characters before "ack:" that are not examined

}  // namespace

bool is_sms_device_host(const common::SockAddr& sender) {
  const int count = channels::channel_count();
  for (int i = 0; i < count; ++i) {
    if (channels::channel_record(i).mobile_mode.load() != 1) continue;
    if (channels::channel_host_is(i, sender)) return true;
  }
  return false;
}

void rx_kxsms_ack(const char* number, const common::SockAddr& sender) {
  common::log_event("rx_kxsms_ack(): pt=%s", number);
  // Any host may send to the SIP port; only an SMS device may end its jobs.
  // An empty number would match every free slot; like a queued number it
  // never matches.
  if (number[0] == '\0' || !is_sms_device_host(sender)) return;
  for (int slot = 0; slot < kSmsJobs; ++slot) {
    if (sms_stop_slot(slot, number)) common::log_event(" n=%d", kSmsJobs - 1 - slot);
  }
}

void check_sms_ack(const char* text, const common::SockAddr& sender) {
  if (text == nullptr || std::strlen(text) < kAckSkip) return;
  const char* rest = text + kAckSkip;
  const size_t prefix = sipmsg::text_prefix_len(rest, "ack:");
  if (prefix != 0) rx_kxsms_ack(rest + prefix, sender);
}

}  // namespace tenvarix::sms

#include "devices/device_report.h"

#include <cstdint>
#include <cstring>

#include "channels/channel_table.h"
#include "common/bounded_copy.h"
#include "common/views.h"
#include "devices/notify.h"
#include "sipmsg/text_search.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::devices {
namespace {

constexpr char kReportTag[] = "###KXVOIP-REPORT:";

// Leading decimal digits, saturating at INT32_MAX so that an absurdly long
// number still names no channel instead of wrapping into a valid ID.
int32_t leading_decimal(const char* p) {
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// A value runs to the first ";" anywhere after it; only when there is none to
// the first ","; only when there is neither to the first CR. Devices mix the
// separators, and this order is what they have always been read with.
const char* value_end(const char* value) {
  if (const char* p = std::strchr(value, ';')) return p;
  if (const char* p = std::strchr(value, ',')) return p;
  return std::strchr(value, '\r');
}

// Copies the delimited value after key (cut to size - 1); false when the key
// is missing or no delimiter follows it, with out emptied.
bool read_delimited(const char* start, const char* key, char* out, size_t size) {
  out[0] = '\0';
  const char* found = sipmsg::find_text(start, key);
  if (found == nullptr) return false;
  const char* value = found + std::strlen(key);
  const char* end = value_end(value);
  if (end == nullptr) return false;
  common::str_copy_range(out, size, value, end);
  return true;
}

// "%s/%s" of the motion word (or "SMS" for an SMS report) and the free flag,
// cut like the formatted text would be; written without vsnprintf, since it
// runs for every report.
void build_state_text(DeviceReport& report) {
  if (report.motion[0] == '\0' || report.free_flag[0] == '\0') return;
  sipmsg::TextWriter text(report.state_text, sizeof report.state_text);
  text.append(report.sms_flag == '1' ? "SMS" : report.motion);
  text.append('/');
  text.append(report.free_flag);
}

}  // namespace

bool read_device_report(const char* text, DeviceReport& out) {
  out = DeviceReport{};
  const char* tag = sipmsg::find_text(text, kReportTag);
  if (tag == nullptr) return false;
  const char* start = tag + sizeof kReportTag - 1;
  const char* id = sipmsg::find_text(start, "ID=");
  if (id == nullptr) return false;
  out.device_id = leading_decimal(id + 3);

  // SQ=, RN=, SMS= and FE= are searched from CH= on, and FE= from after SMS=.
  if (const char* ch = sipmsg::find_text(start, "CH=")) {
    out.has_channel = true;
    out.device_channel = leading_decimal(ch + 3);
    start = ch;
  }
  out.has_signal = read_delimited(start, "SQ=", out.signal, sizeof out.signal);
  read_delimited(start, "RN=", out.motion, sizeof out.motion);
  if (const char* sms = sipmsg::find_text(start, "SMS=")) {
    out.sms_flag = sms[4];
    start = sms + 4;
  }
  if (const char* fe = sipmsg::find_text(start, "FE=")) {
    out.free_flag[0] = fe[3];
    out.free_flag[1] = '\0';
  }
  build_state_text(out);
  return true;
}

int handle_device_report(const char* text, const common::SockAddr& sender) {
  DeviceReport report;
  if (!read_device_report(text, report)) return -1;
  const int64_t index = int64_t{report.device_id} - channels::kDeviceIdBase;
  if (index < 0 || index >= channels::channel_count()) return -1;
  const int i = static_cast<int>(index);
  // Only the channel's own device host may change it; the port is free
  // because report_port is learned from it.
  if (!channels::channel_host_is(i, sender)) return -1;

  channels::ChannelRecord& record = channels::channel_record(i);
  record.report_port.store(ntohs(sender.sin_port));
  if (report.has_channel) record.device_channel.store(report.device_channel);
  if (report.has_signal) {
    common::status_set_cell(i, common::StatusColumn::kSq, report.signal);
  }
  if (report.state_text[0] == '\0') return -1;
  channels::set_reported_channel_state(i, report.state_text);
  // Every applied report is notified, whether or not the state changed.
  if (notify_target_complete()) send_notify(i, report.motion, report.free_flag);
  return i;
}

}  // namespace tenvarix::devices

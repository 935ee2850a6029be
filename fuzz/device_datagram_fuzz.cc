// A datagram from a device host on the SIP port, straight to the two handlers
// that read device texts: the status report reader (bare reports and those
// inside a MESSAGE) and the SMS acknowledgement check, against the small site
// of fuzz_site.h. The report's copied values must keep their limits.
//
// Input: one byte of site options, one sender byte, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devices/device_report.h"
#include "fuzz_env.h"
#include "fuzz_site.h"
#include "sipmsg/sip_message.h"
#include "sms/sms_relay.h"

namespace {

using namespace tenvarix;

constexpr size_t kDatagramMax = sipmsg::kRequestSize - 1;  // the SIP loop's 2048

void check_report(const char* text) {
  devices::DeviceReport report;
  if (!devices::read_device_report(text, report)) return;
  if (strnlen(report.signal, sizeof report.signal) > devices::kSignalMax ||
      strnlen(report.motion, sizeof report.motion) > devices::kMotionMax ||
      strnlen(report.free_flag, sizeof report.free_flag) > devices::kFreeFlagMax ||
      strnlen(report.state_text, sizeof report.state_text) > devices::kReportStateMax) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::fuzz_site_reset(data[0]);
  static char text[kDatagramMax + 1];
  fuzz::datagram_text(text, kDatagramMax, data + 2, size - 2);
  const common::SockAddr& sender = fuzz::fuzz_sender(data[1]);
  check_report(text);
  devices::handle_device_report(text, sender);
  sms::check_sms_ack(text, sender);
  return 0;
}

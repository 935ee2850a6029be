// The [Hep] settings group: where the SIP port's traffic is mirrored to.
#pragma once

#include <cstdint>

#include "hep/hep_packet.h"

namespace tenvarix::hep {

constexpr uint16_t kDefaultHepPort = 9060;
constexpr uint32_t kDefaultCaptureId = 2001;
constexpr size_t kHepIpTextSize = 255;  // a dotted address or a host name, and the NUL
// What the Set view shows for a password that is set; it is never shown.
constexpr char kMaskedPassword[] = "********";

struct HepSettings {
  bool active;
  char ip[kHepIpTextSize];
  uint16_t port;  // in force: a value outside 1..65535 means 9060
  uint32_t capture_id;
  // The collector checks it in every packet, so it is kept as the INI holds
  // it; only the Set view and the log must never show it.
  char password[kHepPasswordMax + 1];
};

// Reads Active (0), IP ("127.0.0.1"), Port (9060), CaptureId (2001) and
// Password ("") with write-back as read, and lists them in the Set view with
// the password masked.
HepSettings hep_read_settings();

}  // namespace tenvarix::hep

// [Health]: what the system tells a peer that probes its trunk (an OPTIONS
// outside any call, as a PBX's qualify or a dispatcher's ping sends it).
#pragma once

#include <cstdint>

namespace tenvarix::routing {

struct HealthSettings {
  // The status of the probe's answer while no voice channel is idle, so that
  // a dispatcher stops sending calls to a full farm; 0: always "200 OK".
  int32_t busy_status = 0;
};

// A busy status the answer can carry: 0, or a final failure code (400 to
// 699) that the system has a status text for.
[[nodiscard]] bool valid_busy_status(int32_t code);

// Reads [Health] (writing each value back) and adds its Set view rows; a
// BusyStatus that is not valid is logged and 0 used.
void load_health_settings();
// Read-only after load_health_settings, which the SIP thread runs before it
// takes any datagram.
const HealthSettings& health_settings();
void set_health_settings(const HealthSettings& settings);  // tests

}  // namespace tenvarix::routing

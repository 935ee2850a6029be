// Kamailio as the PBX's own proxy in front of Tenvarix: it record-routes
// every dialog it starts, relays the PBX's new requests to Tenvarix, and
// routes in-dialog requests by their Route headers (loose routing), as a
// site's SIP proxy would.
#pragma once

#include <string>

#include "e2e/e2e_fixture.h"

namespace tenvarix::interop {

bool kamailio_installed();

class KamailioProxy {
 public:
  // Listens on host:port; new requests go to next_hop ("host:port").
  [[nodiscard]] bool start(const e2e::TempDir& dir, const std::string& host, uint16_t port,
                           const std::string& next_hop);
  std::string log() const { return process_.output(); }

 private:
  e2e::Process process_;
};

}  // namespace tenvarix::interop

// Kamailio as the PBX's own proxy in front of Tenvarix: it record-routes
// every dialog it starts, relays the PBX's new requests to Tenvarix, and
// routes in-dialog requests by their Route headers (loose routing), as a
// site's SIP proxy would.
#pragma once

#include <string>

#include "e2e/e2e_fixture.h"

namespace tenvarix::interop {

// scripts/setup.sh unpacks Kamailio into the checkout (its package would
// install a daemon); a copy installed on the machine serves as well.
struct KamailioFiles {
  std::string program;
  std::string modules;    // the module folder, with its trailing slash
  std::string libraries;  // the folder of the libraries some modules link (dispatcher's libsrdb1)
};
KamailioFiles kamailio_files();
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

// The own address and the site's routing settings, loaded once by the SIP
// server thread before it opens its socket and read-only afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/udp_socket.h"

namespace tenvarix::channels {

constexpr size_t kOwnTextSize = 256;

struct SiteConfig {
  char own_ip[kOwnTextSize] = {};
  int32_t own_port = 5060;
  char own_port_text[16] = {};
  char own_address[kOwnTextSize] = {};
  char uri_host_ex[kOwnTextSize] = {};
  char uri_host_ql[kOwnTextSize] = {};

  bool trying_first = false;
  bool replace_contact = false;
  int32_t all_busy_status = 600;
  char all_busy_text[128] = {};
  int32_t redirect_max_forwards = 70;
  char redirect_contact[128] = {};
  bool notify_active = false;
  char notify_url[254] = {};
  int32_t notify_port = 5040;
  common::SockAddr notify_addr{};
  int32_t poll_protocol = 0;
};

// Written only by the SIP server thread before server_state leaves 0;
// other threads read it after seeing server_state != 0.
SiteConfig& site_config();

bool discover_own_address();
bool load_site_configuration();

}  // namespace tenvarix::channels

/*
 * Reads the settings over the struct's defaults and lists the port and AnyHost in the Set view.
 */
#include "cdr/cdr_settings.h"

#include "common/config_store.h"
#include "common/event_log.h"

namespace tenvarix::cdr {

CdrSettings read_cdr_settings() {
  CdrSettings settings;
  common::config_read_text("CdrFile", "IP", settings.ip, sizeof settings.ip);
  common::config_read_int("CdrFile", "Port", settings.port);
  if (settings.port < 1 || settings.port > kMaxCdrPort) settings.port = kDefaultCdrPort;
  common::config_read_int("CdrFile", "AnyHost", settings.any_host);
  // Added after the range check, so a configured port of 70000 is shown as 5020, the one in
  // effect.
  common::set_view_add_int("[CdrFile]", "Port", settings.port);
  common::set_view_add_item_int("AnyHost", settings.any_host);
  common::set_view_add_item("", "");
  return settings;
}

}  // namespace tenvarix::cdr

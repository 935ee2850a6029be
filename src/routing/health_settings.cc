#include "routing/health_settings.h"

#include "common/config_store.h"
#include "common/event_log.h"
#include "sipmsg/status_text.h"

namespace tenvarix::routing {
namespace {

HealthSettings g_settings;

}  // namespace

bool valid_busy_status(int32_t code) {
  return code == 0 || (code >= 400 && code <= 699 && sipmsg::status_text(code) != nullptr);
}

void load_health_settings() {
  HealthSettings settings;
  common::config_read_int("Health", "BusyStatus", settings.busy_status);
  common::set_view_add_int("[Health]", "BusyStatus", settings.busy_status);
  common::set_view_add_item("", "");
  if (!valid_busy_status(settings.busy_status)) {
    common::log_event("[Health] BusyStatus error!! probes answered 200.");
    settings.busy_status = 0;
  }
  g_settings = settings;
}

const HealthSettings& health_settings() { return g_settings; }
void set_health_settings(const HealthSettings& settings) { g_settings = settings; }

}  // namespace tenvarix::routing

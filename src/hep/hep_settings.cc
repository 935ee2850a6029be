/*
 * Reads the [Hep] group into a HepSettings and lists it in the Set view. Each number and the
 * address hold their default before the store is asked for the key. The view rows are added before
 * the port's range rule is applied, so they show the port as read, while the returned settings
 * carry the one in force.
 */
#include "hep/hep_settings.h"

#include "common/bounded_copy.h"
#include "common/config_store.h"
#include "common/event_log.h"

namespace tenvarix::hep {
namespace {

constexpr char kSection[] = "Hep";
constexpr int32_t kHighestPort = 65535;

}  // namespace

HepSettings hep_read_settings() {
  HepSettings settings{};
  int32_t active = 0;
  common::config_read_int(kSection, "Active", active);
  common::str_copy(settings.ip, sizeof settings.ip, "127.0.0.1");
  common::config_read_text(kSection, "IP", settings.ip, sizeof settings.ip);
  int32_t port = kDefaultHepPort;
  common::config_read_int(kSection, "Port", port);
  int32_t capture_id = static_cast<int32_t>(kDefaultCaptureId);
  common::config_read_int(kSection, "CaptureId", capture_id);
  common::config_read_text(kSection, "Password", settings.password, sizeof settings.password);

  common::set_view_add_int("[Hep]", "Active", active);
  common::set_view_add("", "IP", settings.ip);
  common::set_view_add_int("", "Port", port);
  common::set_view_add_int("", "CaptureId", capture_id);
  common::set_view_add("", "Password", settings.password[0] != '\0' ? kMaskedPassword : "");
  common::set_view_add("", "", "");

  settings.active = active != 0;
  // The range is tested on the 32-bit value, before the cast could wrap it: 70000 gives 9060 here,
  // not 4464.
  settings.port = port >= 1 && port <= kHighestPort ? static_cast<uint16_t>(port) : kDefaultHepPort;
  settings.capture_id = static_cast<uint32_t>(capture_id);
  return settings;
}

}  // namespace tenvarix::hep

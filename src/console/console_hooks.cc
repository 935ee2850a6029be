/*
 * Turns the stored settings into an access policy and a server configuration, then starts the
 * console with them. The checks run before console_server_start, so a refused start leaves no
 * server behind. An inactive console returns false without a log line; the other refusals are
 * logged.
 */
#include "console/console_hooks.h"

#include "common/event_log.h"
#include "console/console_server.h"
#include "console/console_settings.h"
#include "console/console_token.h"

namespace tenvarix::console {
namespace {

constexpr size_t kAntiForgeryBytes = 32;

}  // namespace

bool console_start(const char* title, const char* version, common::WindowPlacement* placement, void (*exit_command)(),
                   int (*test_entry)(), void (*reload_command)()) {
  const ConsoleSettings settings = console_read_settings();
  if (!settings.active) return false;
  ConsoleConfig config;
  config.ip = settings.ip;
  config.port = settings.port;
  config.limits = settings.limits;
  const bool loopback = is_loopback_ip(settings.ip);
  config.policy.public_origin = public_origin_of(settings.public_url);
  // Going on with an empty origin would leave `proxied` false, and a loopback console behind a
  // proxy would then ask for no token.
  if (!settings.public_url.empty() && config.policy.public_origin.empty()) {
    common::log_event("Console: PublicUrl %s is no https URL !!!", settings.public_url.c_str());
    return false;
  }
  // A proxy makes even a loopback console reachable from the network.
  const bool proxied = !config.policy.public_origin.empty();
  config.policy.check_host = loopback;
  config.policy.token_required = !loopback || proxied;
  config.policy.token_hash = settings.token_hash;
  config.policy.anti_forgery = random_hex(kAntiForgeryBytes);
  config.policy.session_lifetime = std::chrono::hours(settings.session_hours);
  if (config.policy.token_required && settings.token_hash.empty()) {
    if (proxied) {
      common::log_event("Console: Token required for PublicUrl %s !!!", settings.public_url.c_str());
    } else {
      common::log_event("Console: Token required for IP %s !!!", settings.ip.c_str());
    }
    return false;
  }
  // An empty value means that no random bytes came; commands need one fresh value per run.
  if (config.policy.anti_forgery.empty()) {
    common::log_event("Console: random source fail !!!");
    return false;
  }
  config.title = title != nullptr ? title : "";
  config.version = version != nullptr ? version : "";
  config.commands = {exit_command, test_entry, placement, reload_command};
  if (!console_server_start(config)) {
    common::log_event("Console: bind (port %d) fail !!!", settings.port);
    return false;
  }
  common::log_event("Start Console (port %d)", settings.port);
  return true;
}

void console_stop() { console_server_stop(); }

}  // namespace tenvarix::console

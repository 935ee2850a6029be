/*
 * Reads the [Console] section into ConsoleSettings and tells whether an IP is a loopback one.
 * Values start from their defaults, are read, listed in the settings view and only then checked
 * for range. A plain token is replaced in the configuration by its hash on the way.
 */
#include "console/console_settings.h"

#include <arpa/inet.h>

#include "common/config_store.h"
#include "common/event_log.h"
#include "console/connection_gate.h"
#include "console/console_token.h"

namespace tenvarix::console {
namespace {

constexpr char kSection[] = "Console";
constexpr size_t kIpTextSize = 256;  // a dotted address or a host name of up to 253 characters
constexpr int32_t kLowestPort = 1;
constexpr int32_t kHighestPort = 65534;
constexpr int32_t kHighestMaxPerHost = kMaxConnections;
constexpr int32_t kHighestRequestSeconds = 3600;

// Falls back instead of clamping: port 70000 becomes kDefaultConsolePort, not 65534.
int32_t in_range(int32_t value, int32_t lowest, int32_t highest, int32_t fallback) {
  return value >= lowest && value <= highest ? value : fallback;
}

// The token's stored form, derived once per plain token found.
std::string stored_token(const char* read) {
  // An empty token or one already hashed passes unchanged. Since the hash is written back below,
  // the next start ends here.
  if (read[0] == '\0' || token_is_hash(read)) return read;
  std::string hash = token_hash_make(read);
  if (hash.empty()) {
    // Never leave the plain token in force when it cannot be protected.
    common::log_event("Console: Token hash fail !!!");
    return {};
  }
  common::config_write_text(kSection, "Token", hash.c_str());
  return hash;
}

}  // namespace

ConsoleSettings console_read_settings() {
  ConsoleSettings settings;
  int32_t active = 1;
  common::config_read_int(kSection, "Active", active);
  char ip[kIpTextSize] = "127.0.0.1";
  common::config_read_text(kSection, "IP", ip, sizeof ip);
  int32_t port = kDefaultConsolePort;
  common::config_read_int(kSection, "Port", port);
  char token[common::kConfigTextMax] = "";
  common::config_read_text(kSection, "Token", token, sizeof token);
  const ConnectionLimits defaults;
  int32_t max_per_host = defaults.max_per_host;
  common::config_read_int(kSection, "MaxPerHost", max_per_host);
  int32_t request_seconds = defaults.request_seconds;
  common::config_read_int(kSection, "RequestSeconds", request_seconds);
  char public_url[common::kConfigTextMax] = "";
  common::config_read_text(kSection, "PublicUrl", public_url, sizeof public_url);
  int32_t session_hours = kDefaultSessionHours;
  common::config_read_int(kSection, "SessionHours", session_hours);

  // The view shows the numbers as read, so an out-of-range one appears here although its default
  // is in force. The token is left out.
  common::set_view_add_int("[Console]", "Active", active);
  common::set_view_add("", "IP", ip);
  common::set_view_add_int("", "Port", port);
  common::set_view_add_int("", "MaxPerHost", max_per_host);
  common::set_view_add_int("", "RequestSeconds", request_seconds);
  common::set_view_add("", "PublicUrl", public_url);
  common::set_view_add_int("", "SessionHours", session_hours);
  common::set_view_add("", "", "");

  settings.active = active != 0;
  settings.ip = ip;
  // The range check comes before the narrowing, which would turn 65616 into port 80.
  settings.port = static_cast<uint16_t>(in_range(port, kLowestPort, kHighestPort, kDefaultConsolePort));
  settings.limits.max_per_host = in_range(max_per_host, 1, kHighestMaxPerHost, defaults.max_per_host);
  settings.limits.request_seconds = in_range(request_seconds, 1, kHighestRequestSeconds, defaults.request_seconds);
  settings.token_hash = stored_token(token);
  settings.public_url = public_url;
  settings.session_hours = in_range(session_hours, 1, kLongestSessionHours, kDefaultSessionHours);
  return settings;
}

bool is_loopback_ip(const std::string& ip) {
  if (ip == "::1") return true;
  in_addr addr{};
  // Only a dotted IPv4 address parses. A host name, even "localhost", gives false and so makes
  // console_start ask for a token.
  if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

}  // namespace tenvarix::console

// [Console]: where the operator console listens and who may use it.
#pragma once

#include <cstdint>
#include <string>

#include "console/console_state.h"

namespace tenvarix::console {

constexpr uint16_t kDefaultConsolePort = 8080;
constexpr int32_t kDefaultSessionHours = 12;
constexpr int32_t kLongestSessionHours = 8760;  // a year

struct ConsoleSettings {
  bool active = true;
  std::string ip = "127.0.0.1";
  uint16_t port = kDefaultConsolePort;  // 1 .. 65534
  std::string token_hash;               // stored form of [Console] Token, or empty
  ConnectionLimits limits;              // MaxPerHost 1 .. 512, RequestSeconds 1 .. 3600
  // The URL a TLS-terminating proxy serves the console under, or empty.
  std::string public_url;
  int32_t session_hours = kDefaultSessionHours;  // 1 .. kLongestSessionHours
};

// Reads Active, IP, Port, Token, MaxPerHost, RequestSeconds, PublicUrl and
// SessionHours with write-back and lists the group (but the token) in the Set
// view. A plain token found in the INI is replaced there by its stored form
// (console_token.h), so the file never keeps it after the first start. A
// value outside its range gives the default; the value read stays in the file.
ConsoleSettings console_read_settings();

// True for a dotted IPv4 address in 127.0.0.0/8 and for "::1": the console is
// then reachable from this machine only and needs no token.
[[nodiscard]] bool is_loopback_ip(const std::string& ip);

}  // namespace tenvarix::console

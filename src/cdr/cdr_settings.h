// [CdrFile] IP, Port and AnyHost, read when the CDR thread starts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::cdr {

constexpr int32_t kDefaultCdrPort = 5020;
constexpr int32_t kMaxCdrPort = 65520;
constexpr size_t kBindIpSize = 254;  // "IP" is read as text of 253

struct CdrSettings {
  char ip[kBindIpSize] = {};  // empty binds to every local address
  int32_t port = kDefaultCdrPort;
  // 1: reports are taken from any host, for devices that report from an
  // address other than their configured one; else from device hosts only.
  int32_t any_host = 0;
};

// Reads the keys with write-back of the values read, replaces a port outside
// 1..65520 by 5020 for this run only, and adds the Set view rows.
CdrSettings read_cdr_settings();

}  // namespace tenvarix::cdr

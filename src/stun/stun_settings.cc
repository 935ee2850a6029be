/*
 * Reads the [Stun] settings and determines the IPv4 address the STUN server uses as its own.
 * stun_read_settings presets defaults, reads over them, adds the values to the settings view and
 * then resolves the ports. stun_own_address takes its text from a replaceable source, by default
 * the SIP server's own_ip, and falls back to the host's first address. Addresses are returned in
 * host byte order.
 */
#include "stun/stun_settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/host_addresses.h"
#include "stun/stun_reflect_limit.h"
#include "stun/stun_source_limit.h"

namespace tenvarix::stun {
namespace {

constexpr uint32_t kSiteWaitStepMs = 100;

// The SIP server writes own_ip before its state leaves "starting"; until
// then the text is not to be read.
const char* site_own_ip() {
  (void)channels::wait_for_server_start(kSiteWaitStepMs);
  return channels::site_config().own_ip;
}

// Atomic, so the source can be replaced while another thread loads it; it starts with a function
// and is never set to null.
std::atomic<OwnIpSource> g_own_ip_source{site_own_ip};

// The same parser the SIP server binds own_ip with, so that a short dotted
// form ("127.1") names the same address for both.
bool parse_dotted(const char* text, uint32_t& ip) {
  in_addr addr{};
  if (inet_aton(text, &addr) == 0) return false;
  ip = ntohl(addr.s_addr);
  return true;
}

// Takes the first result. Asking for AF_INET alone is what makes the cast to sockaddr_in valid,
// and the address must be copied out before freeaddrinfo.
bool resolve_name(const char* name, uint32_t& ip) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  ip = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return true;
}

// 0 means that no address was found.
uint32_t first_host_address() {
  char addresses[1][common::kDottedMax];
  uint32_t ip = 0;
  if (common::host_ipv4_addresses(addresses, 1) > 0 && parse_dotted(addresses[0], ip)) return ip;
  return 0;
}

}  // namespace

// A port of 0 means "choose one", and port2 follows the resolved port1: 5000 and 0 give 5000 and
// 5001.
void stun_resolve_ports(uint16_t port1_read, uint16_t port2_read, uint16_t& port1, uint16_t& port2) {
  port1 = port1_read != 0 ? port1_read : kDefaultStunPort1;
  port2 = port2_read != 0 ? port2_read : static_cast<uint16_t>(port1 + 1);
}

StunSettings stun_read_settings() {
  // Zeroed, so the account has no user name unless TestUser supplies one.
  StunSettings settings{};
  uint16_t port1 = kDefaultStunPort1;
  uint16_t port2 = kDefaultStunPort1 + 1;
  common::config_read_u16("Stun", "Port1", port1);
  common::config_read_u16("Stun", "Port2", port2);
  settings.reflect_per_second = kDefaultReflectPerSecond;
  common::config_read_u16("Stun", "ReflectPerSecond", settings.reflect_per_second);
  int32_t rfc5389 = 0;
  common::config_read_int("Stun", "Rfc5389", rfc5389);
  settings.per_source_per_second = kDefaultPerSourcePerSecond;
  common::config_read_u16("Stun", "PerSourcePerSecond", settings.per_source_per_second);
  common::config_read_text("Stun", "TestUser", settings.account.user, sizeof settings.account.user);
  common::config_read_text("Stun", "TestPassword", settings.account.password, sizeof settings.account.password);
  // The view gets the ports as read, before zeros are resolved; the test account is not added to
  // it.
  common::set_view_add_int("[Stun]", "Port1", port1);
  common::set_view_add_int("", "Port2", port2);
  common::set_view_add_int("", "ReflectPerSecond", settings.reflect_per_second);
  common::set_view_add_int("", "Rfc5389", rfc5389);
  common::set_view_add_int("", "PerSourcePerSecond", settings.per_source_per_second);
  common::set_view_add("", "", "");
  stun_resolve_ports(port1, port2, settings.port1, settings.port2);
  settings.rfc5389 = rfc5389 != 0;
  return settings;
}

// Null restores the default source. It has to be set before stun_own_address runs to have an
// effect on that call.
void stun_set_own_ip_source(OwnIpSource source) { g_own_ip_source.store(source != nullptr ? source : site_own_ip); }

uint32_t stun_own_address() {
  const char* text = g_own_ip_source.load()();
  uint32_t ip = 0;
  if (text == nullptr || text[0] == '\0') return first_host_address();
  const bool dotted = text[0] >= '0' && text[0] <= '9';
  if (dotted ? parse_dotted(text, ip) : resolve_name(text, ip)) return ip;
  return first_host_address();
}

}  // namespace tenvarix::stun

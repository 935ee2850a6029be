// The PBX allow-list ([PbxAllow]): which hosts may place calls on the SIMs,
// and which senders may speak inside a call. With no entry every host may
// call, as without the list.
//
// The list in force is read and replaced on the SIP server thread only (its
// start and a reload), and consulted by that thread's dispatch.
#pragma once

#include <cstddef>

#include "common/udp_socket.h"
#include "policy/ipv4_range.h"

namespace tenvarix::policy {

constexpr int kMaxPbxAllow = 64;
constexpr size_t kPbxAllowTextSize = 32;  // "255.255.255.255/32" with room for a typo to show

struct PbxAllowEntry {
  char text[kPbxAllowTextSize] = {};
  Ipv4Range range;
  bool valid = false;
};

struct PbxAllowSettings {
  // [PbxAllow] Total after its range rule: the list is on whenever this is
  // above 0, even when no entry parsed (then only the SMS PBXs may call).
  int total = 0;
  PbxAllowEntry entries[kMaxPbxAllow];
  int invalid = 0;  // entries that are no address or address/prefix-length
  // The first [PbxAllow] is empty but a later copy lists hosts: the operator
  // meant a list, so no host may call (only the SMS PBXs) rather than all.
  bool closed = false;
};

// Reads [PbxAllow] Total (default 0; below 0 gives 0, above kMaxPbxAllow
// gives kMaxPbxAllow, so that a large value never turns the list off) and
// keys 1..Total (default empty), with their Set-view rows. Each entry that
// does not parse is logged and matches no one. An empty first section with a
// later one that lists hosts closes the list, with a line that says so.
void read_pbx_allow(PbxAllowSettings& out);
// Puts the settings in force.
void install_pbx_allow(const PbxAllowSettings& settings);
// read_pbx_allow and install_pbx_allow at the SIP server's start; an empty
// list is told once in the Log view.
void load_pbx_allow();
const PbxAllowSettings& pbx_allow_in_force();

enum class Admission {
  kPass,    // handle the request as without the list
  kRefuse,  // a new call from a host off the list: answer "403 Forbidden"
  kDrop,    // a request inside a call from a stranger: send nothing
};

// The verdict on a request (any text that is not a response) from sender.
// INVITEs that start a call must come from a listed host or an SMS PBX; a
// request whose Call-ID a channel holds (a re-INVITE, ACK, BYE, CANCEL, ...)
// must come from that call's PBX host or the channel's device host, and one
// of no call (a probe, a stray BYE) from a listed host. REGISTER
// and MESSAGE are not screened. A refusal is logged " %s INVITE refused" at
// most once per second per address.
[[nodiscard]] Admission admit_request(const char* text, const common::SockAddr& sender);

// Forgets the list and the refusal log's memory (tests).
void pbx_allow_reset_for_test();

}  // namespace tenvarix::policy

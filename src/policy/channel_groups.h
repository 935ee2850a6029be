// Operator groups by called number: [ChannelGroup] names each channel's
// group, [PrefixRoute] sends a called number to groups in order. Within a
// group the next idle voice channel is taken round-robin, each group with a
// position of its own. A number that no route matches is left to the
// search over all voice channels.
//
// The groups and routes in force are read and replaced on the SIP server
// thread only (its start and a reload) and consulted by its routing.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>

#include "channels/channel_table.h"
#include "policy/prefix_route.h"

namespace tenvarix::policy {

constexpr int kMaxGroups = 64;
constexpr int kMaxPrefixRoutes = 64;
constexpr size_t kRouteTextSize = 128;

struct ChannelGroup {
  char name[kGroupNameSize] = {};
  int first = 0;  // into GroupSettings::members
  int count = 0;
};

struct GroupSettings {
  int channel_count = 0;
  char group_of[channels::kMaxChannels][kGroupNameSize] = {};  // "" for none
  // The groups in the order of their first channel, and their channels,
  // in index order, one group after the other.
  ChannelGroup groups[kMaxGroups];
  int group_count = 0;
  uint16_t members[channels::kMaxChannels] = {};
  PrefixRoute routes[kMaxPrefixRoutes];
  // Each route's groups as indexes into `groups`, -1 for a name of none.
  int8_t route_groups[kMaxPrefixRoutes][kGroupsPerRoute] = {};
  int route_count = 0;  // routes that parsed
  int route_total = 0;  // [PrefixRoute] Total after its range rule
  int unusable = 0;     // routes that did not parse, and names of no group
};

// Reads [ChannelGroup] keys 1..channel_count (default empty) and
// [PrefixRoute] Total (default 0; below 0 gives 0, above kMaxPrefixRoutes
// gives kMaxPrefixRoutes) and keys 1..Total, with their Set-view rows. A
// route that does not parse, a route's group that names no channel and a
// group beyond kMaxGroups are told in the Log view.
void read_channel_groups(GroupSettings& out, int channel_count);
// Puts the settings in force. A group that was in force before keeps its
// round-robin position; a new one starts before its first channel.
void install_channel_groups(const GroupSettings& settings);
// Both at the SIP server's start.
void load_channel_groups(int channel_count);
const GroupSettings& channel_groups_in_force();
// The group name in force for channel `index` ("" for none or an index out
// of range), cut to `size`. Unlike channel_groups_in_force, safe from any
// thread: the console reads it while a reload may install new groups.
void copy_channel_group_name(int index, char* out, size_t size);

constexpr int kNoRoute = -2;

// For a new call's INVITE: kNoRoute when no route matches its Request-URI
// user (or there are no routes), else the channel found in the route's
// groups, in their order (channels::channel_takes_call, below `count`), or
// -1 when none of them has one. Allocates nothing; at most every channel of
// the route's groups is looked at once.
// A channel in `passed_over` (nullptr: none) is never chosen.
[[nodiscard]] int select_routed_channel(const char* invite, int count,
                                        const std::bitset<channels::kMaxChannels>* passed_over = nullptr);

// Clears groups, routes and positions (tests).
void channel_groups_reset_for_test();

}  // namespace tenvarix::policy

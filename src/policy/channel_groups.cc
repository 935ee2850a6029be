/*
 * Turns the channel group and prefix route settings into flat tables and picks a channel for a
 * call from them. read_channel_groups builds the groups before the routes, because a route stores
 * its groups as indexes. install_channel_groups then replaces g_groups, carries the round-robin
 * positions over and publishes the names under g_names_lock. select_routed_channel goes through
 * the matched route's groups in order, and next_in_group moves each group's position.
 */
#include "policy/channel_groups.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "common/bounded_copy.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "sipmsg/header_values.h"

namespace tenvarix::policy {
namespace {

// Large (the names of 1024 channels), so in static storage like the table.
GroupSettings g_groups;
// Each group's round-robin position: the member examined last, -1 before
// the first search. Kept apart from the settings so that a reload can carry
// it over by name.
int32_t g_position[kMaxGroups];

// Names are compared byte for byte, so "Sales" and "sales" are two groups.
int find_group(const GroupSettings& settings, const char* name) {
  for (int g = 0; g < settings.group_count; ++g) {
    if (std::strcmp(settings.groups[g].name, name) == 0) return g;
  }
  return -1;
}

void read_group_names(GroupSettings& out) {
  for (int i = 0; i < out.channel_count; ++i) {
    char key[16];
    common::format_len(key, sizeof key, "%d", i + 1);
    common::config_read_text("ChannelGroup", key, out.group_of[i], kGroupNameSize);
  }
}

// Groups in the order of their first channel, members in index order.
void build_groups(GroupSettings& out) {
  // For channels named A, B, A and "", members becomes 0, 2, 1: A has first 0 and count 2, B has
  // first 2 and count 1.
  int placed = 0;
  for (int i = 0; i < out.channel_count; ++i) {
    const char* name = out.group_of[i];
    if (name[0] == '\0' || find_group(out, name) >= 0) continue;
    if (out.group_count == kMaxGroups) {
      common::log_event("[ChannelGroup] %d = '%s': more than %d groups, ignored", i + 1, name, kMaxGroups);
      // A refused group is not remembered, so each further channel that names it is logged and
      // counted again.
      ++out.unusable;
      continue;
    }
    ChannelGroup& group = out.groups[out.group_count++];
    common::str_copy(group.name, name);
    group.first = placed;
    // Starting at i misses nobody: an earlier channel of this name would have made the group
    // already.
    for (int j = i; j < out.channel_count; ++j) {
      if (std::strcmp(out.group_of[j], name) == 0) out.members[placed++] = static_cast<uint16_t>(j);
    }
    group.count = placed - group.first;
  }
}

void show_groups(const GroupSettings& settings) {
  common::set_view_add_int("[ChannelGroup]", "Groups", settings.group_count);
  for (int g = 0; g < settings.group_count; ++g) {
    common::set_view_add_item_int(settings.groups[g].name, settings.groups[g].count);
  }
  common::set_view_add_item("", "");
}

void read_routes(GroupSettings& out) {
  int32_t total = 0;
  common::config_read_int("PrefixRoute", "Total", total);
  if (total < 0) total = 0;
  if (total > kMaxPrefixRoutes) total = kMaxPrefixRoutes;
  out.route_total = total;
  common::set_view_add_int("[PrefixRoute]", "Total", total);
  for (int n = 0; n < total; ++n) {
    char key[16];
    common::format_len(key, sizeof key, "%d", n + 1);
    char text[kRouteTextSize] = {};
    common::config_read_text("PrefixRoute", key, text, sizeof text);
    common::set_view_add_item("Route", text);
    // route_count moves on only after a successful parse, so the next line reuses a refused line's
    // slot. If key 1 is refused, key 2 becomes routes[0].
    PrefixRoute& route = out.routes[out.route_count];
    if (!parse_prefix_route(text, route)) {
      common::log_event("[PrefixRoute] %s = '%s' is not PREFIX=GROUP[,GROUP...], ignored", key, text);
      ++out.unusable;
      continue;
    }
    for (int k = 0; k < route.group_count; ++k) {
      const int g = find_group(out, route.groups[k]);
      // An unknown group is stored as -1 and the route stays in use; select_routed_channel skips
      // that entry.
      out.route_groups[out.route_count][k] = static_cast<int8_t>(g);
      if (g >= 0) continue;
      common::log_event("[PrefixRoute] %s: group '%s' names no channel", key, route.groups[k]);
      ++out.unusable;
    }
    ++out.route_count;
  }
  common::set_view_add_item("", "");
}

// The next channel of group g after its position that takes a call.
int next_in_group(const GroupSettings& settings, int g, int count,
                  const std::bitset<channels::kMaxChannels>* passed_over) {
  const ChannelGroup& group = settings.groups[g];
  if (group.count == 0) return -1;
  int32_t p = g_position[g];
  for (int attempt = 0; attempt < group.count; ++attempt) {
    // Wraps at the end of the group: with 3 members, position 2 goes to 0, and so does the
    // starting -1. A position kept from a time when the group was larger also comes back into
    // range here.
    if (++p >= group.count || p < 0) p = 0;
    const int index = settings.members[group.first + p];
    if (index >= count || !channels::channel_takes_call(index)) continue;
    if (passed_over != nullptr && passed_over->test(index)) continue;
    g_position[g] = p;
    return index;
  }
  // After a full round without a hit, a position that was in range is back where it began, so a
  // failed search does not shift the turn.
  g_position[g] = p;
  return -1;
}

}  // namespace

void read_channel_groups(GroupSettings& out, int channel_count) {
  // build_groups and read_routes append by raising the counts in out, so these must start from
  // zero.
  out = GroupSettings{};
  if (channel_count < 0) channel_count = 0;
  if (channel_count > channels::kMaxChannels) channel_count = channels::kMaxChannels;
  out.channel_count = channel_count;
  read_group_names(out);
  build_groups(out);
  show_groups(out);
  read_routes(out);
}

namespace {

// A copy of the names for readers on other threads; the settings in force
// belong to the SIP server thread.
std::mutex g_names_lock;
char g_names[channels::kMaxChannels][kGroupNameSize] = {};

void publish_group_names(const GroupSettings& settings) {
  std::lock_guard<std::mutex> hold(g_names_lock);
  // Copies the whole table, not just channel_count rows, so that channels beyond a smaller new
  // count lose their old names.
  memcpy(g_names, settings.group_of, sizeof g_names);
}

}  // namespace

void install_channel_groups(const GroupSettings& settings) {
  // Gathered apart first, since g_position is still indexed by the old group order. If A and B
  // stood at 2 and 5 and the new groups are B and C, B gets 5 and C gets -1.
  int32_t position[kMaxGroups];
  for (int g = 0; g < settings.group_count; ++g) {
    const int before = find_group(g_groups, settings.groups[g].name);
    position[g] = before >= 0 ? g_position[before] : -1;
  }
  // Must follow the loop above, which looks the old names up in g_groups.
  g_groups = settings;
  for (int g = 0; g < kMaxGroups; ++g) g_position[g] = g < settings.group_count ? position[g] : -1;
  publish_group_names(settings);
}

// The settings are built on the heap because they are too large to put on a thread's stack
// lightly.
void load_channel_groups(int channel_count) {
  // Read into a copy of its own: the one in force is what routing reads.
  const auto settings = std::make_unique<GroupSettings>();
  read_channel_groups(*settings, channel_count);
  install_channel_groups(*settings);
}

const GroupSettings& channel_groups_in_force() { return g_groups; }

void copy_channel_group_name(int index, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (index < 0 || index >= channels::kMaxChannels) return;
  std::lock_guard<std::mutex> hold(g_names_lock);
  common::str_copy(out, size, g_names[index]);
}

// Keeps two failures apart: kNoRoute leaves the call to the search over all voice channels, while
// -1 says that a route matched but its groups had no channel to give. A route whose groups are all
// unknown therefore gives -1.
int select_routed_channel(const char* invite, int count, const std::bitset<channels::kMaxChannels>* passed_over) {
  const GroupSettings& settings = g_groups;
  if (settings.route_count == 0) return kNoRoute;
  char user[sipmsg::kUserSize];
  const size_t length = sipmsg::invite_user(user, sizeof user, invite);
  const int r = longest_prefix_route(settings.routes, settings.route_count, std::string_view(user, length));
  if (r < 0) return kNoRoute;
  const PrefixRoute& route = settings.routes[r];
  for (int k = 0; k < route.group_count; ++k) {
    const int g = settings.route_groups[r][k];
    if (g < 0) continue;
    const int found = next_in_group(settings, g, count, passed_over);
    // A later group is tried only when the earlier ones gave nothing, so its position stays put
    // while they have a channel.
    if (found >= 0) return found;
  }
  return -1;
}

void channel_groups_reset_for_test() {
  g_groups = GroupSettings{};
  for (int32_t& p : g_position) p = -1;
  publish_group_names(g_groups);
}

}  // namespace tenvarix::policy

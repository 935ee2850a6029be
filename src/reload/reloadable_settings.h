// The one list of the settings that a reload puts in force: the site ([Info]
// Total, the channels' sections, [AllBusy], [SIP302], [Replace], [NotifyTo],
// [SmsPbx]), [PbxAllow] and [ChannelGroup] with [PrefixRoute], then the
// groups that optional features register (SIM care, the call-length limit,
// [Failover]), so that the list names none of them.
//
// The SIP server's start reads them with this list and a reload reads them
// again with it, so that a group of settings added here is read at both
// points, in the same order, with the same Set-view rows and log lines.
#pragma once

#include <memory>

#include "channels/site_config.h"
#include "policy/channel_groups.h"
#include "policy/pbx_allow.h"

namespace tenvarix::reload {

constexpr int kMaxReloadableGroups = 8;

// An optional feature's settings. Every function runs where the list's own
// groups run, after them, so that its Set-view rows land in the same capture;
// channel_count is that of the site being read or put in force.
struct ReloadableGroup {
  const char* name = "";
  // The start: read and in force.
  void (*load)(int channel_count) = nullptr;
  // A reload, on its thread: the group as read, nothing in force. The value
  // is the feature's own type; only its install looks inside.
  std::shared_ptr<void> (*read)(int channel_count) = nullptr;
  // A reload, on the SIP server thread: what read returned, in force.
  void (*install)(const void* value, int channel_count) = nullptr;
};

// What a reload reads, as read, before any of it is put in force. Large
// (the values of 1024 channels): keep it on the heap.
struct ReloadableSettings {
  channels::SiteSettings site;
  bool has_channels = false;  // the site's [Info] Total is not 0
  policy::PbxAllowSettings allow;
  policy::GroupSettings groups;
  // The registered groups' values, in the order of registration.
  std::shared_ptr<void> registered[kMaxReloadableGroups];
};

// At start, before the SIP server thread runs; from then on the table is only
// read, by any thread. The groups come after the list's own, in the order of
// registration, which app/ fixes. False (nothing registered) for a group
// without all three functions, or when kMaxReloadableGroups are registered
// already.
[[nodiscard]] bool register_reloadable_group(const ReloadableGroup& group);
// Forgets every registered group (a fresh registration, tests).
void clear_reloadable_groups();

// The start: each group read and put in force at once, in the list's order
// (the Set-view rows go where the caller captures them). False, and no
// group after the site read, when [Info] Total is 0.
[[nodiscard]] bool load_reloadable_settings();

// A reload: every group read into `out`, in the same order; nothing is put
// in force.
void read_reloadable_settings(ReloadableSettings& out);

// A reload, on the SIP server thread: every group put in force but the
// channels themselves, which the reload gives their values as their calls
// allow.
void install_reloadable_settings(const ReloadableSettings& settings);

}  // namespace tenvarix::reload

#include "reload/reloadable_settings.h"

#include "channels/channel_table.h"

namespace tenvarix::reload {
namespace {

// One group of the list's own: how the start loads it (read and put in force;
// false ends the start's reading), how a reload reads it, and how the reload
// puts it in force.
struct CoreGroup {
  bool (*load)();
  void (*read)(ReloadableSettings& into);
  void (*install)(const ReloadableSettings& from);
};

constexpr CoreGroup kCoreGroups[] = {
    {channels::load_site_configuration,
     [](ReloadableSettings& into) {
       into.has_channels = channels::read_site_settings(into.site, channels::channel_count());
     },
     [](const ReloadableSettings& from) { channels::apply_site_routing(from.site); }},
    {[] {
       policy::load_pbx_allow();
       return true;
     },
     [](ReloadableSettings& into) { policy::read_pbx_allow(into.allow); },
     [](const ReloadableSettings& from) { policy::install_pbx_allow(from.allow); }},
    // After the site: the groups name channels, so they are read for its count.
    {[] {
       policy::load_channel_groups(channels::channel_count());
       return true;
     },
     [](ReloadableSettings& into) { policy::read_channel_groups(into.groups, into.site.channel_count); },
     [](const ReloadableSettings& from) { policy::install_channel_groups(from.groups); }},
};

// Written only before the SIP server thread runs.
ReloadableGroup g_registered[kMaxReloadableGroups];
int g_registered_count = 0;

}  // namespace

bool register_reloadable_group(const ReloadableGroup& group) {
  if (group.load == nullptr || group.read == nullptr || group.install == nullptr) return false;
  if (g_registered_count >= kMaxReloadableGroups) return false;
  g_registered[g_registered_count++] = group;
  return true;
}

void clear_reloadable_groups() {
  for (ReloadableGroup& group : g_registered) group = {};
  g_registered_count = 0;
}

// The registered groups read per channel after the site: they are read for
// its count, and a reload counts the channels it adds.
bool load_reloadable_settings() {
  for (const CoreGroup& group : kCoreGroups) {
    if (!group.load()) return false;
  }
  for (int i = 0; i < g_registered_count; ++i) g_registered[i].load(channels::channel_count());
  return true;
}

void read_reloadable_settings(ReloadableSettings& out) {
  for (const CoreGroup& group : kCoreGroups) group.read(out);
  for (int i = 0; i < g_registered_count; ++i) out.registered[i] = g_registered[i].read(out.site.channel_count);
}

void install_reloadable_settings(const ReloadableSettings& settings) {
  for (const CoreGroup& group : kCoreGroups) group.install(settings);
  for (int i = 0; i < g_registered_count; ++i) {
    g_registered[i].install(settings.registered[i].get(), settings.site.channel_count);
  }
}

}  // namespace tenvarix::reload

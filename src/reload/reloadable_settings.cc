#include "reload/reloadable_settings.h"

#include "channels/channel_table.h"

namespace tenvarix::reload {
namespace {

// One group of settings: how the start loads it (read and put in force; false
// ends the start's reading), how a reload reads it, and how the reload puts
// it in force.
struct ReloadableGroup {
  bool (*load)();
  void (*read)(ReloadableSettings& into);
  void (*install)(const ReloadableSettings& from);
};

constexpr ReloadableGroup kReloadableGroups[] = {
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

}  // namespace

bool load_reloadable_settings() {
  for (const ReloadableGroup& group : kReloadableGroups) {
    if (!group.load()) return false;
  }
  return true;
}

void read_reloadable_settings(ReloadableSettings& out) {
  for (const ReloadableGroup& group : kReloadableGroups) group.read(out);
}

void install_reloadable_settings(const ReloadableSettings& settings) {
  for (const ReloadableGroup& group : kReloadableGroups) group.install(settings);
}

}  // namespace tenvarix::reload

#include "reload/reloadable_settings.h"

#include "channels/channel_table.h"
#include "simcare/sim_care.h"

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
    // After the site too: per channel, and a reload counts the channels it adds.
    {[] {
       simcare::start_sim_care(channels::channel_count());
       return true;
     },
     [](ReloadableSettings& into) { simcare::read_simcare_settings(into.care, into.site.channel_count); },
     [](const ReloadableSettings& from) {
       simcare::install_simcare_settings(from.care);
       simcare::sim_care_reloaded(from.site.channel_count);
     }},
    {[] {
       simcare::load_call_limit_settings();
       return true;
     },
     [](ReloadableSettings& into) { simcare::read_call_limit_settings(into.call_limits, into.site.channel_count); },
     [](const ReloadableSettings& from) { simcare::install_call_limit_settings(from.call_limits); }},
    {[] {
       failover::load_failover_settings();
       return true;
     },
     [](ReloadableSettings& into) { failover::read_failover_settings(into.failover); },
     [](const ReloadableSettings& from) { failover::set_failover_settings(from.failover); }},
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

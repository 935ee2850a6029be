// The one list of the settings that a reload puts in force: the site ([Info]
// Total, the channels' sections, [AllBusy], [SIP302], [Replace], [NotifyTo],
// [SmsPbx]), [PbxAllow], [ChannelGroup] with [PrefixRoute], SIM care
// ([SimLimit] usage limits, [Quality]), the call-length limit ([SimLimit]
// MaxCallSeconds) and [Failover].
//
// The SIP server's start reads them with this list and a reload reads them
// again with it, so that a group of settings added here is read at both
// points, in the same order, with the same Set-view rows and log lines.
#pragma once

#include "channels/site_config.h"
#include "failover/failover_settings.h"
#include "policy/channel_groups.h"
#include "policy/pbx_allow.h"
#include "simcare/simcare_settings.h"

namespace tenvarix::reload {

// What a reload reads, as read, before any of it is put in force. Large
// (the values of 1024 channels): keep it on the heap.
struct ReloadableSettings {
  channels::SiteSettings site;
  bool has_channels = false;  // the site's [Info] Total is not 0
  policy::PbxAllowSettings allow;
  policy::GroupSettings groups;
  simcare::SimCareSettings care;
  simcare::CallLimitSettings call_limits;
  failover::FailoverSettings failover;
};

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

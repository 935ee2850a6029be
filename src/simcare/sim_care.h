// SIM care on the call path: each call's steps as routing and the devices see
// them, counted into the SIM's usage and the channel's quality, and the two
// reasons for which routing passes an idle channel over: a usage limit
// reached, and a quarantine after too many failures in a row.
//
// Every entry point but the console's runs on the SIP server thread. A
// failure is a final answer 408, 480 or 5xx to the INVITE, a call that the
// device ends without any final answer, or an answered call shorter than
// ShortSeconds; any other end of a call ends the run of failures.
#pragma once

#include <cstdint>

#include "channels/channel_table.h"

namespace tenvarix::simcare {

// At the SIP server's start, after the site configuration: reads the
// settings, and with a usage limit set loads sim-usage.ini beside the
// executable and passes over the channels already over a limit.
void start_sim_care(int count);
// At the SIP server's end: writes sim-usage.ini when a limit is set.
void stop_sim_care();
// After a reload put new settings in force for `count` channels: the
// channels it added are counted from now on, and every channel is passed
// over, or no longer, by the limits in force.
void sim_care_reloaded(int count);

// A new call was sent to the channel.
void note_call_placed(int index);
// A response of the channel's call was relayed in `direction`.
void note_response_relayed(int index, const char* text, channels::ForwardDirection direction);
// The channel's device reported a state (set_channel_state has stored it).
void note_channel_reported(int index);
// For every datagram of the SIP port; does its work at most once a second:
// the restart of the day and month counters, the end of quarantines, and the
// write of sim-usage.ini at most once a minute.
void sim_care_tick();

// The channels SIM care looks after: 0 until start_sim_care has read the
// settings, which a reader on another thread may use once this is non-zero.
int sim_care_channel_count();

// The console's command: ends the channel's quarantine. False when the
// channel is not quarantined.
bool end_quarantine(int index);

// One channel as the console and /metrics show it.
struct ChannelCare {
  int32_t day_minutes = 0;
  int32_t month_minutes = 0;
  int32_t day_calls = 0;
  int32_t failures_in_row = 0;
  bool quarantined = false;
  uint32_t quarantine_left_s = 0;  // seconds until it ends, while quarantined
};
ChannelCare channel_care(int index);

// Every call, failure run and quarantine forgotten (tests).
void sim_care_reset_for_test();

}  // namespace tenvarix::simcare

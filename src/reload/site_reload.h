// Reading the site again while the program runs (SIGHUP, the console's
// "Reload"): the settings of the list in reload/reloadable_settings.h.
//
// The reading happens on the caller's thread; the SIP server thread puts the
// result in force between two datagrams (reload_turn), so that no datagram
// is ever handled half under the old and half under the new settings. A
// channel whose values are unchanged keeps its state, call and counters; a
// changed one takes its new values once it carries no call; an added one is
// polled as at the start; a removed one takes no new call and leaves the
// table (and the Status view) once its call has ended. No call is cut.
#pragma once

#include "common/event_log.h"
#include "common/loop_wake.h"

namespace tenvarix::reload {

// Reads and hands over; returns once the SIP server thread has put the
// settings in force (true) or when they were refused (false), every
// refusal told in the Log view with its reason, every setting then kept.
// Reloads from several threads run one after the other.
bool reload_site();

// SIP server thread, at its start: the Set-view rows of the settings a
// reload replaces.
void reload_remember_set_rows(const common::SetRowBlock& block);
// SIP server thread, after every datagram and whenever reload_wake wakes
// it: puts handed-over settings in force, and gives waiting channels their
// new values or takes removed ones out of the table once their calls end.
void reload_turn();
// What a reload wakes the SIP server's loop with; the loop arms it.
common::LoopWake& reload_wake();

// Forgets what the last reload put in force (tests).
void reload_reset_for_test();

}  // namespace tenvarix::reload

// Round-robin choice of the channels that carry an SMS job: an idle SMS
// channel to send it, and an idle voice channel whose number the message
// gives. Each choice keeps its own position across calls.
#pragma once

namespace tenvarix::sms {

// Each looks at every channel at most once, starting after its last pick,
// and remembers every index it looks at, also when it finds none. -1 for
// none (always when channel_count is 0).
int pick_sms_channel();
int pick_number_channel();

// Both positions back to -1, as at process start (tests).
void sms_picks_reset_for_test();

}  // namespace tenvarix::sms

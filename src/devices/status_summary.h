// Counts of channels by state: status bar, statistics file, notify datagram.
#pragma once

namespace tenvarix::devices {

// Called after every SIP or report datagram and by the poller; cheap when no
// channel state changed since the last count.
void update_status_summary();

}  // namespace tenvarix::devices

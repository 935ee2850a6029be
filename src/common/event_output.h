// The standard-output copy of the event log: whole lines, one write(2) each,
// except on a thread that holds its lines for the turn of its loop (the SIP
// server thread under load logs a few lines per datagram; one write per
// turn instead of one per line saves a kernel entry for each).
//
// Order: standard output receives the lines in the order they were handed
// in, whatever thread gave them. A line from a thread that does not hold is
// written at once, together with any held lines before it, so that it never
// waits for the holder's turn to end; held lines wait at most until the end
// of that turn, or until the holding buffer fills.
#pragma once

#include <cstddef>

namespace tenvarix::common {

// Writes or holds one line (its line feed included). Safe on any thread.
void event_output_line(const char* line, size_t length);

// From now on the calling thread's lines are held until
// event_output_flush. Also makes sure that lines still held when the
// process exits normally are written then.
void event_output_hold();
// Writes every line held so far, of any thread, in order.
void event_output_flush();
// Flushes and ends the calling thread's hold.
void event_output_release();

}  // namespace tenvarix::common

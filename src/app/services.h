// The six service threads, in the order of their start.
#pragma once

#include "app/startup_sequencer.h"
#include "common/worker_thread.h"

namespace tenvarix::app {

extern common::WorkerThread sip_thread;
extern common::WorkerThread poller_thread;
extern common::WorkerThread stun_thread;
extern common::WorkerThread cdr_thread;
extern common::WorkerThread sntp_thread;
extern common::WorkerThread sms_thread;

// SIP server, device poller, STUN, CDR, SNTP, SMS relay; a service not built
// into this program has a null body.
const ServiceStart (&service_starts())[kServiceCount];

// worker_stop of each, in the reverse order of the start (at most about half
// a second each).
void services_stop_all(const ServiceStart (&services)[kServiceCount]);

}  // namespace tenvarix::app

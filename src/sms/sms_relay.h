// The SMS notification relay: jobs queued by INVITEs from an SMS PBX, offered
// to idle SMS channels, stopped by the devices' acknowledgements.
#pragma once

#include "common/udp_socket.h"
#include "common/worker_thread.h"

namespace tenvarix::sms {

// Queues a job for the INVITE's To user; false when none was queued.
bool queue_sms_job(const char* invite_text);
// A non-SIP datagram on the SIP port: an acknowledgement of a job, or nothing.
void check_sms_ack(const char* text, const common::SockAddr& sender);
// Relays queued SMS jobs until a stop.
void sms_relay_run(common::WorkerThread& self);

}  // namespace tenvarix::sms

/*
 * Pairs each worker thread object with the run function of its service in one constant table. The
 * start-up sequencer receives the table through service_starts and the shutdown passes the same
 * one to services_stop_all, so the row order decides both orders.
 */
#include "app/services.h"

#include "cdr/cdr_server.h"
#include "devices/device_poller.h"
#include "routing/sip_server.h"
#include "sms/sms_relay.h"
#include "sntp/sntp_server.h"
#include "stun/stun_server.h"

namespace tenvarix::app {

common::WorkerThread sip_thread{.name = "sip"};
common::WorkerThread poller_thread{.name = "poller"};
common::WorkerThread stun_thread{.name = "stun"};
common::WorkerThread cdr_thread{.name = "cdr"};
common::WorkerThread sntp_thread{.name = "sntp"};
common::WorkerThread sms_thread{.name = "sms"};

namespace {

constexpr common::ServiceBody kSipBody = routing::sip_server_run;
constexpr common::ServiceBody kPollerBody = devices::device_poller_run;
constexpr common::ServiceBody kStunBody = stun::stun_server_run;
constexpr common::ServiceBody kCdrBody = cdr::cdr_server_run;
constexpr common::ServiceBody kSntpBody = sntp::sntp_server_run;
constexpr common::ServiceBody kSmsBody = sms::sms_relay_run;

// Row 0 belongs to stage 4 and row 5 to stage 9, so moving a row moves its start.
const ServiceStart kServices[kServiceCount] = {
    {&sip_thread, kSipBody}, {&poller_thread, kPollerBody}, {&stun_thread, kStunBody},
    {&cdr_thread, kCdrBody}, {&sntp_thread, kSntpBody},     {&sms_thread, kSmsBody},
};

}  // namespace

const ServiceStart (&service_starts())[kServiceCount] { return kServices; }

void services_stop_all(const ServiceStart (&services)[kServiceCount]) {
  // Goes from index 5 down to 0, so the SIP server is stopped last.
  for (int i = kServiceCount - 1; i >= 0; --i) common::worker_stop(*services[i].worker);
}

}  // namespace tenvarix::app

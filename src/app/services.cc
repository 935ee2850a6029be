#include "app/services.h"

#ifdef TENVARIX_HAVE_ROUTING
#include "routing/sip_server.h"
#endif
#ifdef TENVARIX_HAVE_DEVICES
#include "devices/device_poller.h"
#endif
#ifdef TENVARIX_HAVE_STUN
#include "stun/stun_server.h"
#endif
#ifdef TENVARIX_HAVE_CDR
#include "cdr/cdr_server.h"
#endif
#ifdef TENVARIX_HAVE_SNTP
#include "sntp/sntp_server.h"
#endif
#ifdef TENVARIX_HAVE_SMS
#include "sms/sms_relay.h"
#endif

namespace tenvarix::app {

common::WorkerThread sip_thread{.name = "sip"};
common::WorkerThread poller_thread{.name = "poller"};
common::WorkerThread stun_thread{.name = "stun"};
common::WorkerThread cdr_thread{.name = "cdr"};
common::WorkerThread sntp_thread{.name = "sntp"};
common::WorkerThread sms_thread{.name = "sms"};

namespace {

#ifdef TENVARIX_HAVE_ROUTING
constexpr common::ServiceBody kSipBody = routing::sip_server_run;
#else
constexpr common::ServiceBody kSipBody = nullptr;
#endif
#ifdef TENVARIX_HAVE_DEVICES
constexpr common::ServiceBody kPollerBody = devices::device_poller_run;
#else
constexpr common::ServiceBody kPollerBody = nullptr;
#endif
#ifdef TENVARIX_HAVE_STUN
constexpr common::ServiceBody kStunBody = stun::stun_server_run;
#else
constexpr common::ServiceBody kStunBody = nullptr;
#endif
#ifdef TENVARIX_HAVE_CDR
constexpr common::ServiceBody kCdrBody = cdr::cdr_server_run;
#else
constexpr common::ServiceBody kCdrBody = nullptr;
#endif
#ifdef TENVARIX_HAVE_SNTP
constexpr common::ServiceBody kSntpBody = sntp::sntp_server_run;
#else
constexpr common::ServiceBody kSntpBody = nullptr;
#endif
#ifdef TENVARIX_HAVE_SMS
constexpr common::ServiceBody kSmsBody = sms::sms_relay_run;
#else
constexpr common::ServiceBody kSmsBody = nullptr;
#endif

const ServiceStart kServices[kServiceCount] = {
    {&sip_thread, kSipBody},   {&poller_thread, kPollerBody}, {&stun_thread, kStunBody},
    {&cdr_thread, kCdrBody},   {&sntp_thread, kSntpBody},     {&sms_thread, kSmsBody},
};

}  // namespace

const ServiceStart (&service_starts())[kServiceCount] { return kServices; }

void services_stop_all(const ServiceStart (&services)[kServiceCount]) {
  for (int i = kServiceCount - 1; i >= 0; --i) common::worker_stop(*services[i].worker);
}

}  // namespace tenvarix::app

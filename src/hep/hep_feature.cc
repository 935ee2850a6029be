/*
 * Ties the capture to the SIP server's life through a record of hooks; the datagram hooks report
 * without touching g_session, whose reset ends the capture.
 */
#include "hep/hep_feature.h"

#include <memory>

#include "hep/hep_capture.h"

namespace tenvarix::hep {
namespace {

// The SIP server thread's, between its start and its end.
std::unique_ptr<HepSession> g_session;

void start_capture(const common::UdpSocket& sip_socket) {
  // HepSession can be neither copied nor moved, so the returned value must initialise the new
  // object directly; make_unique would not compile.
  g_session.reset(new HepSession(hep_session_start(sip_socket)));
}

void stop_capture() { g_session.reset(); }

void capture_received(const char* text, size_t length, const common::SockAddr& from) {
  hep_capture_received(text, length, from);
}

constexpr routing::CallFeature kFeature{
    .name = "hep",
    .server_started = start_capture,
    .server_stopped = stop_capture,
    .datagram_received = capture_received,
    .datagram_sent = hep_capture_sent,
};

}  // namespace

const routing::CallFeature& hep_feature() { return kFeature; }

}  // namespace tenvarix::hep

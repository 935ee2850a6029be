// The mirror of the SIP port to a HEP collector ([Hep]): every datagram the
// port receives or sends goes, as one HEP3 packet, to the collector, so that
// Homer or sngrep shows this node's SIP beside the other nodes'.
//
// Threads: the SIP server thread reports what it receives, every thread that
// sends on the SIP socket reports what it sent. A report only copies the
// datagram into the bounded HepQueue and never waits; the capture's own
// thread encodes and sends. When the capture is off a report is one atomic
// load. Reports made while the queue is full are counted (kHepDropped).
#pragma once

#include <cstddef>
#include <thread>

#include "common/udp_socket.h"

namespace tenvarix::hep {

// The running capture, owned by the SIP server thread: its end stops the
// capture, sends what is still queued and joins the sender thread. A default
// one (capture off, or its start failed) does nothing.
class HepSession {
 public:
  HepSession() = default;
  explicit HepSession(std::thread sender) : sender_(std::move(sender)) {}
  ~HepSession();
  HepSession(const HepSession&) = delete;
  HepSession& operator=(const HepSession&) = delete;

 private:
  std::thread sender_;
};

// Reads [Hep] (and lists it in the Set view). When Active: resolves the
// collector, opens the socket it sends from, starts the sender thread and
// captures with the SIP socket's own address as the local end; logs
// "Start HEP capture ..." or the reason it could not start.
[[nodiscard]] HepSession hep_session_start(const common::UdpSocket& sip_socket);

// A datagram received on the SIP port from `from`.
void hep_capture_received(const void* data, size_t size, const common::SockAddr& from);
// A datagram the SIP socket sent to `to`.
void hep_capture_sent(const void* data, size_t size, const common::SockAddr& to);

}  // namespace tenvarix::hep

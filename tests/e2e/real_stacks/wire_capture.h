// What crossed the loopback interface: tcpdump writes every UDP datagram of
// the test's own network namespace to a file, read back here as packets with
// their addresses. Every SIP peer of a test is seen the same way, whatever
// stack it is and whatever it logs.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::interop {

struct WirePacket {
  sockaddr_in from{};
  sockaddr_in to{};
  std::string text;
};
using Packets = std::vector<WirePacket>;

class WireCapture {
 public:
  // Starts tcpdump on lo for UDP outside `skip_ports` (first-last: the
  // peers' media), and returns once it listens. False when it cannot start.
  bool start(const e2e::TempDir& dir, const std::string& skip_ports);
  // Every packet written so far; a record still being written is left out.
  Packets packets() const;
  // Polls the capture until `done` holds or `timeout_ms` passes.
  bool wait_for(const std::function<bool(const Packets&)>& done, int timeout_ms) const;
  void stop() { tcpdump_.stop(1000); }

 private:
  e2e::Process tcpdump_;
  std::string path_;
};

// The datagrams of a pcap file (Ethernet framing, as tcpdump writes for lo),
// IPv4 and UDP only.
Packets read_pcap(const std::string& bytes);

}  // namespace tenvarix::interop

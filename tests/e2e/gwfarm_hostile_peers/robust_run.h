// A running Tenvarix with every UDP service on a port of the test's choosing
// (SIP, CDR, both STUN ports, SNTP), a handful of gateway channels played by
// the test's own sockets on one device host, a PBX and a probe host, all on
// loopback. The suites feed it bad input and then check from outside that
// each service still answers and that a normal call still goes through.
#pragma once

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::robustness {

// The UDP services a run opens, by the port the test addresses them at.
enum class Service { kSip, kCdr, kStun1, kStun2, kSntp };
const char* service_name(Service service);
// Names the service in test listings.
inline void PrintTo(Service service, std::ostream* os) { *os << service_name(service); }
constexpr Service kAllServices[] = {Service::kSip, Service::kCdr, Service::kStun1, Service::kStun2, Service::kSntp};

struct RunPorts {
  uint16_t sip = 0;
  uint16_t cdr = 0;
  uint16_t stun1 = 0;
  uint16_t stun2 = 0;
  uint16_t sntp = 0;
};

// What came back for one datagram the test sent: each datagram the program
// sent, by where it arrived.
struct Arrival {
  int socket = 0;  // 0 the PBX, 1..n the channels' SIP sockets
  std::string text;
};

class RobustRun {
 public:
  static constexpr int kPbxSocket = 0;

  // Picks the ports and opens the channel, PBX and probe sockets.
  explicit RobustRun(int channel_count);
  RobustRun(const RobustRun&) = delete;
  RobustRun& operator=(const RobustRun&) = delete;

  const RunPorts& ports() const { return ports_; }
  uint16_t port_of(Service service) const;
  const std::string& device_host() const { return device_host_; }
  int channel_count() const { return static_cast<int>(channels_.size()); }
  e2e::UdpPeer& channel(int index) { return channels_[static_cast<size_t>(index)]; }
  e2e::UdpPeer& pbx() { return pbx_; }
  e2e::UdpPeer& probe() { return probe_; }
  const e2e::TempDir& dir() const { return dir_; }

  // Before start: the console on a free TCP port of 127.0.0.1, for /metrics.
  void enable_console();
  // Before start: further lines of the [Stun] section ("Key=value\n" each).
  void add_stun_lines(const std::string& lines) { stun_lines_ += lines; }

  // Writes the INI and starts the program; true once every start line named
  // by `expect_started` is in its log.
  bool start(const std::vector<Service>& expect_started);
  // Waits until the poller has asked every channel once, then reports each
  // idle, so that calls can be routed.
  bool make_channels_idle();
  // Every channel reports itself idle again (a report is never answered).
  void report_all_idle();

  // A REGISTER from the probe host, answered by the SIP thread after every
  // datagram it got before: true once its 200 OK is back. Whatever the
  // program sent earlier is then already queued on the test's sockets.
  bool sip_probe();
  // Everything already queued on the PBX and channel sockets, the poller's
  // questions left out.
  std::vector<Arrival> drain();

  // One whole call from the PBX through a channel: INVITE, 180, 200, ACK,
  // BYE, 200. Non-fatal expectations name the step that failed.
  bool normal_call(const std::string& call_id);
  // One request of each service answered on its port (SIP by the probe, CDR
  // by a report socket on the device host).
  bool stun_answers(Service port);
  bool sntp_answers();
  bool cdr_acknowledges(int seq);

  // The value of one series of the console's /metrics ("name" or
  // "name{label=\"v\"}"); -1 when the console did not answer or lacks it.
  long metric(const std::string& series) const;
  // The INI as the program left it (every value in force written back).
  std::string ini() const;

  std::string log() const;
  // How often `text` stands in the program's log so far.
  int log_count(const std::string& text) const;
  bool alive();

 private:
  e2e::TempDir dir_;
  std::string prefix_;
  std::string device_host_;
  RunPorts ports_;
  std::deque<e2e::UdpPeer> channels_;  // sockets never move
  e2e::UdpPeer pbx_;
  e2e::UdpPeer probe_;
  e2e::UdpPeer cdr_probe_;  // on the device host: CDR reports count only from there
  e2e::Process process_;
  int probe_count_ = 0;
  uint16_t console_port_ = 0;  // 0: the console stays off
  std::string stun_lines_;
};

// The start line of a service in the program's log.
std::string start_line(Service service, const RunPorts& ports);

}  // namespace tenvarix::robustness

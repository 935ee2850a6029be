// One call at a time from the PBX side through the running program, by the
// test's own UDP socket, so that a test decides when each request goes out
// (for example a BYE while the device is silent, and its repetition later).
#pragma once

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/sip_texts.h"

namespace tenvarix::soak {

struct PbxLeg {
  e2e::PbxCall call;
  std::string to_tag;  // from the 200 OK of the INVITE
};

class PbxPhone {
 public:
  bool open(const std::string& host, uint16_t tenvarix_sip_port);
  // A new call: INVITE, wait for its 200 OK, ACK. False when no 200 came
  // within `timeout_ms`.
  bool establish(const std::string& call_id, PbxLeg& leg, int timeout_ms);
  // Sends the BYE (again, with the same branch, when repeated) and waits for
  // its 200 OK.
  bool hang_up(const PbxLeg& leg, int timeout_ms);
  // establish and hang_up in one.
  bool whole_call(const std::string& call_id, int timeout_ms);

 private:
  // Waits for a final response of `method` in the call.
  bool wait_final(const std::string& call_id, const std::string& method, int timeout_ms, std::string& response);

  e2e::UdpPeer peer_;
  std::string target_;
  uint16_t sip_port_ = 0;
};

// The event log lines (log/*.txt) of the channel on `host`:`port`.
std::vector<std::string> channel_lines(const std::string& dir, const std::string& host, int port);
// Polls until a line of the channel after its first `skip` lines shows
// `state` in its state column; returns the index of that line, -1 on
// time-out.
int wait_channel_state(const std::string& dir, const std::string& host, int port, const std::string& state, size_t skip,
                       int timeout_ms);

}  // namespace tenvarix::soak

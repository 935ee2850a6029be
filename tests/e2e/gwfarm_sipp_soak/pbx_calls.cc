#include "e2e/gwfarm_sipp_soak/pbx_calls.h"

#include <chrono>
#include <thread>

#include "e2e/gwfarm_sipp_services/service_run.h"

namespace tenvarix::soak {

namespace {

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool PbxPhone::open(const std::string& host, uint16_t tenvarix_sip_port) {
  sip_port_ = tenvarix_sip_port;
  target_ = "127.0.0.1:" + std::to_string(tenvarix_sip_port);
  return peer_.open(host, 0);
}

bool PbxPhone::wait_final(const std::string& call_id, const std::string& method, int timeout_ms,
                          std::string& response) {
  const int64_t end = steady_ms() + timeout_ms;
  for (int64_t left = timeout_ms; left > 0; left = end - steady_ms()) {
    if (!peer_.receive(response, nullptr, static_cast<int>(left))) return false;
    const std::string status = e2e::status_line(response);
    if (status.rfind("SIP/2.0 ", 0) != 0 || status.compare(8, 1, "1") == 0) continue;
    if (e2e::header_line(response, "Call-ID").find(call_id) == std::string::npos) continue;
    if (e2e::header_line(response, "CSeq").find(method) == std::string::npos) continue;
    return status.compare(8, 3, "200") == 0;
  }
  return false;
}

bool PbxPhone::establish(const std::string& call_id, PbxLeg& leg, int timeout_ms) {
  leg.call.call_id = call_id;
  leg.call.pbx_host = peer_.host();
  leg.call.pbx_port = peer_.port();
  leg.call.target = target_;
  std::string ok;
  if (!peer_.send(e2e::invite_text(leg.call), "127.0.0.1", sip_port_) ||
      !wait_final(call_id, "INVITE", timeout_ms, ok)) {
    return false;
  }
  leg.to_tag = e2e::to_tag(ok);
  return peer_.send(e2e::ack_text(leg.call, leg.to_tag), "127.0.0.1", sip_port_);
}

bool PbxPhone::hang_up(const PbxLeg& leg, int timeout_ms) {
  std::string ok;
  return peer_.send(e2e::bye_text(leg.call, leg.to_tag), "127.0.0.1", sip_port_) &&
         wait_final(leg.call.call_id, "BYE", timeout_ms, ok);
}

bool PbxPhone::whole_call(const std::string& call_id, int timeout_ms) {
  PbxLeg leg;
  return establish(call_id, leg, timeout_ms) && hang_up(leg, timeout_ms);
}

std::vector<std::string> channel_lines(const std::string& dir, const std::string& host, int port) {
  std::vector<std::string> out;
  const std::string cells = "  " + host + "  " + std::to_string(port) + "  ";
  for (const std::string& line : services_e2e::event_log_lines(dir)) {
    if (line.find(cells) != std::string::npos) out.push_back(line);
  }
  return out;
}

int wait_channel_state(const std::string& dir, const std::string& host, int port, const std::string& state, size_t skip,
                       int timeout_ms) {
  constexpr int kStepMs = 100;
  for (const int64_t end = steady_ms() + timeout_ms;;) {
    const std::vector<std::string> lines = channel_lines(dir, host, port);
    for (size_t i = skip; i < lines.size(); ++i) {
      if (lines[i].find("  " + state + "  ") != std::string::npos) return static_cast<int>(i);
    }
    if (steady_ms() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
}

}  // namespace tenvarix::soak

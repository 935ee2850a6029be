#include "robustness/feed_outcome.h"

#include "e2e/e2e_fixture.h"
#include "e2e/sip_texts.h"

namespace tenvarix::robustness {
namespace {

// `held` as a relay towards a device must read: its first Via in the header
// section loses the ";rport" that asks this hop for the source port (RFC
// 3581), with its value; nothing else changes.
std::string without_top_rport(const std::string& held) {
  const size_t headers_end = held.find("\r\n\r\n");
  const size_t via = held.find("\r\nVia:");
  if (via == std::string::npos || via > headers_end) return held;
  const size_t via_end = held.find("\r\n", via + 2);
  const size_t rport = held.find(";rport", via);
  if (rport == std::string::npos || rport > via_end) return held;
  const size_t rest = held.find_first_of(";\r", rport + 1);
  return held.substr(0, rport) + (rest == std::string::npos ? std::string() : held.substr(rest));
}

// Whether `relayed` is `held` unchanged, or `held` with the program's own Via
// added in its header section (and the top rport answered).
bool relayed_intact(const std::string& relayed, const std::string& held, uint16_t sip_port) {
  if (relayed == held) return true;
  const std::string own_via = "\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_port) + ";branch=z9hG4bK-";
  const size_t at = relayed.find(own_via);
  if (at == std::string::npos || at > relayed.find("\r\n\r\n")) return false;
  const size_t end = relayed.find("\r\n", at + 2);
  if (end == std::string::npos) return false;
  return relayed.substr(0, at) + relayed.substr(end) == without_top_rport(held);
}

// One CSeq, at most one Call-ID and that one from the request's own
// headers, and the empty line at the end (RFC 3261 §8.2.6.2).
bool answer_well_formed(const std::string& answer, const std::string& held) {
  if (e2e::count_occurrences(answer, "\r\nCSeq: ") != 1) return false;
  if (e2e::count_occurrences(answer, "\r\nCall-ID: ") > 1) return false;
  if (!answer.ends_with("\r\n\r\n")) return false;
  const std::string call_id = e2e::header_line(answer, "Call-ID");
  if (call_id.empty()) return true;
  const size_t at = held.find("\r\n" + call_id + "\r\n");
  return at != std::string::npos && at < held.find("\r\n\r\n");
}

}  // namespace

std::string as_held(const std::string& bytes) { return std::string(bytes.c_str()); }

std::string outcome_of(const std::vector<Arrival>& arrivals, int sender_socket, const std::string& held,
                       uint16_t sip_port) {
  std::vector<std::string> parts;
  for (const Arrival& a : arrivals) {
    std::string part;
    if (a.socket == sender_socket && a.text.rfind("SIP/2.0 ", 0) == 0) {
      part = "answered " + e2e::status_line(a.text);
      if (!answer_well_formed(a.text, held)) part += " (malformed)";
    } else {
      part = a.socket == RobustRun::kPbxSocket ? kToPbx : kToDevice;
      if (!relayed_intact(a.text, held, sip_port)) part += " (altered)";
    }
    parts.push_back(part);
  }
  if (parts.empty()) return kDropped;
  std::string joined = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) joined += " + " + parts[i];
  return joined;
}

}  // namespace tenvarix::robustness

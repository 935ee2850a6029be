#include "e2e/gwfarm_hostile_peers/feed_outcome.h"

#include <arpa/inet.h>

#include <algorithm>

#include "e2e/e2e_fixture.h"
#include "e2e/sip_texts.h"

namespace tenvarix::robustness {
namespace {

// `held` as the program relays it from `sender` (RFC 3261 16.6, 18.2.1, RFC
// 3581): the first Via value of its header section completed with what the
// program saw of the sender (a bare ";rport" gets the source port, a sent-by
// host other than the source address gets ";received="), and the header
// section's first Max-Forwards one lower, or "Max-Forwards: 70" added at its
// end; nothing else changes.
// The first Via header line of the header section (its name in any letter
// case, white space allowed before the colon): the position just after its
// colon, or npos.
size_t first_via_value(const std::string& held) {
  for (size_t line = held.find("\r\n"); line != std::string::npos; line = held.find("\r\n", line + 2)) {
    const size_t name = line + 2;
    if (held.compare(name, 2, "\r\n") == 0) return std::string::npos;
    if (name + 3 > held.size()) return std::string::npos;
    if ((held[name] | 0x20) != 'v' || (held[name + 1] | 0x20) != 'i' || (held[name + 2] | 0x20) != 'a') continue;
    size_t colon = name + 3;
    while (colon < held.size() && (held[colon] == ' ' || held[colon] == '\t')) ++colon;
    if (colon < held.size() && held[colon] == ':') return colon + 1;
  }
  return std::string::npos;
}

std::string as_relayed(const std::string& held, const sockaddr_in& sender) {
  size_t start = first_via_value(held);
  if (start == std::string::npos) return held;
  while (start < held.size() && (held[start] == ' ' || held[start] == '\t')) ++start;
  size_t end = held.find_first_of(",\r", start);
  if (end == std::string::npos) end = held.size();
  while (end > start && (held[end - 1] == ' ' || held[end - 1] == '\t')) --end;
  std::string value = held.substr(start, end - start);
  const std::string ip = e2e::addr_text(sender).substr(0, e2e::addr_text(sender).find(':'));
  for (size_t at = value.find(";rport"); at != std::string::npos; at = value.find(";rport", at + 1)) {
    const size_t after = at + 6;
    if (after == value.size() || value[after] == ';' || value[after] == ' ' || value[after] == '\t') {
      value.insert(after, "=" + std::to_string(ntohs(sender.sin_port)));
      break;
    }
  }
  // RFC 3581 4: the source address, even when the sent-by names it.
  if (value.find(";received=") == std::string::npos) value += ";received=" + ip;
  std::string out = held.substr(0, start) + value + held.substr(end);
  const size_t head = out.find("\r\n\r\n");
  const size_t mf = out.find("\r\nMax-Forwards:");
  if (mf != std::string::npos && (head == std::string::npos || mf < head)) {
    const size_t line_end = out.find("\r\n", mf + 2);
    std::string digits = out.substr(mf + 15, line_end - mf - 15);
    digits.erase(0, digits.find_first_not_of(" \t"));
    int n = -1;
    for (size_t i = 0; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
      n = std::min((n < 0 ? 0 : n) * 10 + (digits[i] - '0'), 255);
    }
    out = out.substr(0, mf) + "\r\nMax-Forwards: " + std::to_string(n > 0 ? n - 1 : 0) +
          (line_end == std::string::npos ? "" : out.substr(line_end));
  } else if (head != std::string::npos) {
    out.insert(head, "\r\nMax-Forwards: 70");
  }
  return out;
}

// Whether `relayed` is `held` unchanged, or `held` as relayed from `sender`
// with the program's own Via added above the sender's.
bool relayed_intact(const std::string& relayed, const std::string& held, const sockaddr_in& sender, uint16_t sip_port) {
  if (relayed == held) return true;
  const std::string own_via = "\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_port) + ";branch=z9hG4bK-";
  const size_t at = relayed.find(own_via);
  if (at == std::string::npos || at > relayed.find("\r\n\r\n")) return false;
  const size_t end = relayed.find("\r\n", at + 2);
  if (end == std::string::npos) return false;
  return relayed.substr(0, at) + relayed.substr(end) == as_relayed(held, sender);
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

std::string outcome_of(const std::vector<Arrival>& arrivals, int sender_socket, const sockaddr_in& sender,
                       const std::string& held, uint16_t sip_port) {
  std::vector<std::string> parts;
  for (const Arrival& a : arrivals) {
    std::string part;
    if (a.socket == sender_socket && a.text.rfind("SIP/2.0 ", 0) == 0) {
      part = "answered " + e2e::status_line(a.text);
      if (!answer_well_formed(a.text, held)) part += " (malformed)";
    } else {
      part = a.socket == RobustRun::kPbxSocket ? kToPbx : kToDevice;
      if (!relayed_intact(a.text, held, sender, sip_port)) part += " (altered)";
    }
    parts.push_back(part);
  }
  if (parts.empty()) return kDropped;
  std::string joined = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) joined += " + " + parts[i];
  return joined;
}

}  // namespace tenvarix::robustness

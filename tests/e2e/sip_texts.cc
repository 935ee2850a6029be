/*
 * Builds SIP messages as plain strings and picks lines out of received ones. The requests share
 * one header builder, and what sets them apart is the branch suffix, the To tag and the CSeq
 * number. No dialog state is kept: the caller takes the tag from a response with to_tag and passes
 * it, with a fitting CSeq, to each later request.
 */
#include "e2e/sip_texts.h"

namespace tenvarix::e2e {

namespace {

std::string common_headers(const PbxCall& call, const std::string& branch_suffix, const std::string& to_tag, int cseq,
                           const char* method) {
  std::string via_host = call.pbx_host + ":" + std::to_string(call.pbx_port);
  std::string to = "To: <sip:" + call.user + "@" + call.target + ">";
  if (!to_tag.empty()) to += ";tag=" + to_tag;
  // z9hG4bK is the prefix RFC 3261 requires of a branch. Call-ID "abc" with suffix "-1" gives
  // "z9hG4bK-pbxabc-1", so one call's transactions differ by suffix alone.
  return "Via: SIP/2.0/UDP " + via_host + ";branch=z9hG4bK-pbx" + call.call_id + branch_suffix + ";rport\r\n" +
         "Max-Forwards: 70\r\n" + "From: \"PBX\" <sip:4000@" + via_host + ">;tag=" + call.from_tag + "\r\n" + to +
         "\r\nCall-ID: " + call.call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
}

std::string request_line(const PbxCall& call, const char* method) {
  return std::string(method) + " sip:" + call.user + "@" + call.target + " SIP/2.0\r\n";
}

std::string pbx_sdp(const PbxCall& call, int version, const char* direction) {
  const std::string host = call.pbx_host;
  std::string sdp = "v=0\r\no=pbx 1 " + std::to_string(version) + " IN IP4 " + host + "\r\ns=-\r\nc=IN IP4 " + host +
                    "\r\nt=0 0\r\nm=audio 16000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
  // Without a direction line SDP means sendrecv, which is what the first INVITE offers.
  if (direction != nullptr) sdp += std::string("a=") + direction + "\r\n";
  return sdp;
}

std::string invite_with(const PbxCall& call, const std::string& branch_suffix, const std::string& to_tag, int cseq,
                        const std::string& sdp) {
  std::string record_route = call.record_route.empty() ? "" : "Record-Route: " + call.record_route + "\r\n";
  return request_line(call, "INVITE") + common_headers(call, branch_suffix, to_tag, cseq, "INVITE") + record_route +
         "Contact: <sip:4000@" + call.pbx_host + ":" + std::to_string(call.pbx_port) +
         ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

}  // namespace

std::string invite_text(const PbxCall& call, int cseq) {
  return invite_with(call, "-1", "", cseq, pbx_sdp(call, 1, nullptr));
}

std::string reinvite_text(const PbxCall& call, const std::string& to_tag, int cseq, const std::string& branch_suffix,
                          const char* direction) {
  // The CSeq doubles as the SDP version: the first offer has 1, so a re-INVITE with CSeq 2
  // announces a changed session.
  return invite_with(call, branch_suffix, to_tag, cseq, pbx_sdp(call, cseq, direction));
}

std::string response_to(const std::string& request, const std::string& status) {
  std::string out = "SIP/2.0 " + status + "\r\n";
  // The search resumes at the start of the Via line just copied, so the CR LF ending it can begin
  // the next match and adjacent Via lines are all found.
  for (size_t at = request.find("\r\nVia:"); at != std::string::npos; at = request.find("\r\nVia:", at + 2)) {
    out += request.substr(at + 2, request.find("\r\n", at + 2) - at - 2) + "\r\n";
  }
  // The request must carry all four: a missing one would leave a bare CR LF here, which ends the
  // headers early.
  for (const char* name : {"From", "To", "Call-ID", "CSeq"}) out += header_line(request, name) + "\r\n";
  return out + "Content-Length: 0\r\n\r\n";
}

// A branch of its own fits the ACK of a 2xx; `cseq` must be the number of the INVITE it
// acknowledges.
std::string ack_text(const PbxCall& call, const std::string& to_tag, int cseq) {
  return request_line(call, "ACK") + common_headers(call, "-ack", to_tag, cseq, "ACK") + "Content-Length: 0\r\n\r\n";
}

// The default CSeq 2 follows an INVITE with 1; after a re-INVITE with 2, pass 3.
std::string bye_text(const PbxCall& call, const std::string& to_tag, int cseq) {
  return request_line(call, "BYE") + common_headers(call, "-bye", to_tag, cseq, "BYE") + "Content-Length: 0\r\n\r\n";
}

std::string cancel_text(const PbxCall& call, int cseq) {
  // RFC 3261 §9.1: the CANCEL carries the INVITE's branch and CSeq number.
  return request_line(call, "CANCEL") + common_headers(call, "-1", "", cseq, "CANCEL") + "Content-Length: 0\r\n\r\n";
}

std::string status_line(const std::string& msg) {
  if (msg.rfind("SIP/2.0 ", 0) != 0) return {};
  return msg.substr(0, msg.find("\r\n"));
}

// The leading CR LF keeps "To" from matching inside "Refer-To:". The match is case-sensitive, and
// the first one wins.
std::string header_line(const std::string& msg, const std::string& name) {
  size_t at = msg.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  size_t end = msg.find("\r\n", at + 2);
  return msg.substr(at + 2, end - at - 2);
}

std::string header_lines(const std::string& msg, const std::string& name) {
  std::string lines;
  for (size_t at = msg.find("\r\n" + name + ":"); at != std::string::npos; at = msg.find("\r\n" + name + ":", at + 2)) {
    // Starting 2 later but keeping the full distance takes in the closing CR LF: with `at` 10 and
    // the next CR LF at 40, it copies 12 to 41.
    lines += msg.substr(at + 2, msg.find("\r\n", at + 2) - at);
  }
  return lines;
}

std::string to_tag(const std::string& msg) {
  std::string to = header_line(msg, "To");
  size_t at = to.find(";tag=");
  if (at == std::string::npos) return {};
  std::string tag = to.substr(at + 5);
  // Drops later parameters: ";tag=x1;a=b" gives "x1".
  return tag.substr(0, tag.find(';'));
}

}  // namespace tenvarix::e2e

// The PBX side's requests, written out in full so that a test knows every
// byte it sends through Tenvarix.
#pragma once

#include <cstdint>
#include <string>

namespace tenvarix::e2e {

struct PbxCall {
  std::string call_id;
  std::string user = "5551234";  // the called number
  std::string pbx_host;          // the PBX's address, its Via and Contact
  uint16_t pbx_port = 0;
  std::string target;  // host:port the Request-URI names (Tenvarix)
  std::string from_tag = "pbxtag1";
  std::string record_route;  // the INVITE's Record-Route value, when not empty
};

std::string invite_text(const PbxCall& call, int cseq = 1);
std::string ack_text(const PbxCall& call, const std::string& to_tag, int cseq = 1);
std::string bye_text(const PbxCall& call, const std::string& to_tag, int cseq = 2);
std::string cancel_text(const PbxCall& call, int cseq = 1);
// An INVITE within the dialog (hold: a=sendonly, resume: a=sendrecv) under a
// branch of its own, named by `branch_suffix`.
std::string reinvite_text(const PbxCall& call, const std::string& to_tag, int cseq, const std::string& branch_suffix,
                          const char* direction);
// A bodiless response to `request` with the given status ("200 OK"): its Via
// lines in order, From, To, Call-ID and CSeq.
std::string response_to(const std::string& request, const std::string& status);

// The status line of a response ("SIP/2.0 200 OK"), or empty.
std::string status_line(const std::string& msg);
// The whole header line (without CR LF) that starts with `name` + ":", or empty.
std::string header_line(const std::string& msg, const std::string& name);
// Every header line named exactly `name`, in order, each with its CR LF.
std::string header_lines(const std::string& msg, const std::string& name);
// The tag of the To header.
std::string to_tag(const std::string& msg);

}  // namespace tenvarix::e2e

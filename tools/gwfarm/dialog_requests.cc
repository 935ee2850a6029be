/*
 * Builds the requests a channel sends inside its call, and the SDP bodies for them, from the
 * INVITE stored in its ChannelState. That INVITE is parsed again on every call, so it must stay in
 * place for as long as the dialog may still send. A caller takes the destination from
 * dialog_next_hop and the text and branch from build_own_request, then hands the branch to
 * is_own_response to recognise the answer.
 */
#include "dialog_requests.h"

#include <cstdio>

#include "loopback.h"
#include "sip_text.h"

namespace gwfarm {

bool dialog_next_hop(const Farm& farm, int ch, sockaddr_in& to) {
  const ChannelState& c = farm.channels[ch];
  std::string_view uri = first_route_uri(c.route_set);
  if (uri.empty()) uri = header_uri(sip_header(datagram_view(c.invite), "Contact", 'm'));
  char host[kHostMax];
  uint16_t port = 0;
  if (!uri_host_port(uri, host, sizeof host, port)) return false;
  return make_loopback_addr(host, port, to);
}

void build_own_request(Farm& farm, int ch, std::string_view method, uint32_t cseq, std::string_view body, char* branch,
                       const char* reuse_branch, Datagram& out) {
  ChannelState& c = farm.channels[ch];
  std::string_view invite = datagram_view(c.invite);
  // The channel was the called side, so the roles swap: the INVITE's To becomes the From of this
  // request, and its From the To. A tag already in the To is cut off, because the channel's own
  // tag is passed separately.
  std::string_view to = sip_header(invite, "To", 't');
  const size_t tag = to.find(";tag=");
  UasDialog dialog;
  dialog.remote_target = header_uri(sip_header(invite, "Contact", 'm'));
  if (dialog.remote_target.empty()) dialog.remote_target = header_uri(sip_header(invite, "From", 'f'));
  dialog.local_from = tag == std::string_view::npos ? to : to.substr(0, tag);
  dialog.local_tag = c.local_tag;
  dialog.remote_to = sip_header(invite, "From", 'f');
  dialog.call_id = c.call_id;
  if (reuse_branch != nullptr) {
    copy_cut(branch, kBranchMax, reuse_branch);
  } else {
    char token[kTagMax];
    make_unique_token(farm, token, sizeof token);
    snprintf(branch, kBranchMax, "z9hG4bK-gw%s", token);
  }
  const ChannelConfig& cfg = channel_config(farm, ch);
  DialogRequest request{method, farm.layout->devices[cfg.device].host, cfg.sip_port, branch, cseq, body};
  build_dialog_request(out, dialog, c.route_set, request);
}

bool is_own_response(const Farm& farm, int ch, std::string_view response, const char* branch) {
  // An empty branch stands for no request, so it must not reach the comparison below, where a Via
  // without a branch could equal it.
  if (branch == nullptr || branch[0] == '\0') return false;
  const TopVia via = top_via(response);
  const ChannelConfig& cfg = channel_config(farm, ch);
  char own[kHostMax + 8];
  snprintf(own, sizeof own, "%s:%u", farm.layout->devices[cfg.device].host, cfg.sip_port);
  return via.sent_by == own && via.branch == branch;
}

void build_sdp(Farm& farm, int ch, const char* direction, Datagram& out) {
  const ChannelConfig& cfg = channel_config(farm, ch);
  const char* host = farm.layout->devices[cfg.device].host;
  datagram_clear(out);
  // Channels of one device share its host, so the audio port is derived from the SIP port to keep
  // them apart: 5062 gives 15062.
  datagram_appendf(out,
                   "v=0\r\no=gwfarm %d %u IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                   "m=audio %u RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=%s\r\n",
                   cfg.index + 1, farm.channels[ch].sdp_version++, host, host,
                   static_cast<unsigned>(cfg.sip_port) + 10000u, direction);
}

const char* answer_direction(std::string_view offer) {
  if (offer.find("a=sendonly") != std::string_view::npos) return "recvonly";
  if (offer.find("a=recvonly") != std::string_view::npos) return "sendonly";
  if (offer.find("a=inactive") != std::string_view::npos) return "inactive";
  return "sendrecv";
}

}  // namespace gwfarm

// Just enough SIP (RFC 3261) for a gateway channel acting as a UAS: header
// lookup, the request line, responses that mirror a request, and the BYE a
// channel sends when it ends a call itself. All views point into the message
// text they were taken from; that text must outlive them.
#pragma once

#include <cstdint>
#include <string_view>

#include "datagram.h"

namespace gwfarm {

// The value of the first header `name` (or its compact form, RFC 3261 §7.3.3;
// 0 for none), without the blanks around it; empty when missing. Header names
// compare without letter case.
std::string_view sip_header(std::string_view msg, std::string_view name, char compact);

// "INVITE", "ACK", ... for a request; empty for a response.
std::string_view sip_method(std::string_view msg);
// The status code of a response; 0 for a request or a malformed status line.
int sip_status(std::string_view msg);
// The method named by the CSeq header ("INVITE" of "1 INVITE").
std::string_view sip_cseq_method(std::string_view msg);
std::string_view sip_body(std::string_view msg);

// The URI inside the angle brackets of a From/To/Contact value, or the value
// up to its first ";" when it has none.
std::string_view header_uri(std::string_view value);
// The user part of "sip:user@host"; empty when there is none.
std::string_view uri_user(std::string_view uri);
// The quoted or bare display name before "<"; empty when there is none.
std::string_view display_name(std::string_view value);

struct ResponseExtras {
  const char* to_tag = nullptr;       // added to To when it carries no tag
  const char* contact_uri = nullptr;  // "Contact: <%s>" when set
  // A response that establishes a dialog carries the request's Record-Route
  // lines, in their order (RFC 3261 §12.1.1).
  bool copy_record_route = false;
  std::string_view body_type;  // "Content-Type" when the body is not empty
  std::string_view body;
  // Via, From, To and Call-ID under their compact names (RFC 3261 7.3.3),
  // as some stacks write them.
  bool compact_names = false;
};

// A response to `request`: its Via lines in order (and its Record-Route
// lines when asked), From, To, Call-ID and CSeq (RFC 3261 §8.2.6.2), then
// the extras.
void build_response(Datagram& out, std::string_view request, int code, const char* reason,
                    const ResponseExtras& extras);

// The side of a dialog that the channel (the UAS of the INVITE) holds, for
// requests it sends itself (RFC 3261 §12.2.1.1).
struct UasDialog {
  std::string_view remote_target;  // the INVITE's Contact URI
  std::string_view local_from;     // the INVITE's To value, without its tag
  const char* local_tag;
  std::string_view remote_to;  // the INVITE's From value, with its tag
  std::string_view call_id;
};

// A request within the dialog (BYE, re-INVITE, the ACK of a 2xx), sent by the
// channel from `via_host`:`via_port`: the remote target as Request-URI, one
// Route header per entry of the route set, and `body` as SDP when not empty.
struct DialogRequest {
  std::string_view method;
  const char* via_host;
  uint16_t via_port;
  const char* branch;
  uint32_t cseq;
  std::string_view body;
};
void build_dialog_request(Datagram& out, const UasDialog& dialog, std::string_view route_set,
                          const DialogRequest& request);

// The sent-by (host:port) and branch of the topmost Via; both empty when the
// message has no Via.
struct TopVia {
  std::string_view sent_by;
  std::string_view branch;
};
TopVia top_via(std::string_view msg);

// The route set a UAS takes from a request (RFC 3261 12.1.1): every
// Record-Route value in order, as "<uri>" entries joined by ",". Empty when
// the request has no Record-Route.
void route_set_of(std::string_view request, char* out, size_t size);
// The first entry's URI of a route set written by route_set_of, or empty.
std::string_view first_route_uri(std::string_view route_set);
// Host and port of a SIP URI ("sip:user@host:port;params"); port 5060 when
// the URI names none. False when the URI has no host.
bool uri_host_port(std::string_view uri, char* host, size_t host_size, uint16_t& port);
// The CSeq number.
uint32_t sip_cseq_number(std::string_view msg);

// A tag value of the To header, or empty.
std::string_view header_tag(std::string_view value);

}  // namespace gwfarm

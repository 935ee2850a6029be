// SIP URIs as the relay meets them (RFC 3261 19.1): in a Contact, Route or
// Record-Route value, and as a request's Request-URI. Read in place: views
// point into the text given, which must outlive them.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/udp_socket.h"

namespace tenvarix::sipmsg {

// The URI of a header value such as a Contact or Route entry: inside
// "<...>" when it has them (empty when the ">" is missing), else up to the
// first ";" or "," (which start header parameters and the next value in the
// bare form, RFC 3261 20.10).
[[nodiscard]] std::string_view value_uri(std::string_view value);

// "host" or "host:port" of a sip or sips URI: after the scheme and any
// "user@", up to its parameters, headers or end. Empty for another text.
[[nodiscard]] std::string_view uri_host_port(std::string_view uri);

// Whether the URI names `host_port` ("host" or "host:port"): hosts compared
// without regard to letter case, a missing port counting as 5060 on either
// side.
[[nodiscard]] bool uri_names_host(std::string_view uri, std::string_view host_port);

// Where a request for the URI goes when its host is a dotted IPv4 address:
// that address at the URI's port, else 5060. False for a name (no name is
// looked up on the call path) or a text that is no SIP URI.
[[nodiscard]] bool uri_address(std::string_view uri, common::SockAddr& out);

// The Request-URI of a request ("METHOD SP Request-URI SP SIP/2.0"); empty
// for a response or a first line of another shape.
[[nodiscard]] std::string_view request_uri(std::string_view message);

// Copies the request with its Request-URI replaced by `uri` into out
// (capacity size). A cut request would be malformed: 0 with out emptied
// when the message has no Request-URI or the result does not fit; else the
// length.
[[nodiscard]] size_t replace_request_uri(char* out, size_t size, const char* message, std::string_view uri);

}  // namespace tenvarix::sipmsg

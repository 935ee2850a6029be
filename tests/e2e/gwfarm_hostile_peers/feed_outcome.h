// What one datagram fed to the SIP port got, as a short text that a table of
// expectations can hold: "dropped", "answered <status line>", "relayed to
// device" or "relayed to pbx", several joined by " + ". A relay that is not
// the fed text with at most the program's own Via added (and the sender's
// Via completed, Max-Forwards lowered, as a relay must) is marked
// "(altered)"; an answer that is not a well-formed reply to it "(malformed)".
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/gwfarm_hostile_peers/robust_run.h"

namespace tenvarix::robustness {

inline constexpr const char* kDropped = "dropped";
inline constexpr const char* kToDevice = "relayed to device";
inline constexpr const char* kToPbx = "relayed to pbx";
inline constexpr const char* kOk = "answered SIP/2.0 200 OK";
// An INVITE the program cannot forward, answered so that the PBX can fail over.
inline constexpr const char* kBadRequest = "answered SIP/2.0 400 Bad Request";

// The text as the SIP loop holds it: a NUL inside ends it.
std::string as_held(const std::string& bytes);

// `arrivals` from RobustRun::drain after the feed; `sender_socket` is the
// socket the text came from (its answers are told apart from relays);
// `held` the fed text as held, empty when the port dropped it for its size.
// `sender` the address it came from (a relay completes its Via with it).
std::string outcome_of(const std::vector<Arrival>& arrivals, int sender_socket, const sockaddr_in& sender,
                       const std::string& held, uint16_t sip_port);

}  // namespace tenvarix::robustness

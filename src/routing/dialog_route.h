// Staying in the route of the dialogs whose Contact the relay rewrites
// ([Replace] Contact 1). The device then knows only the system as the PBX
// side's target, and with a record-routing proxy in front of the system the
// device's requests would reach that proxy first and be routed by a
// Request-URI that names the system. So the system record-routes itself
// (RFC 3261 16.6 step 4) on an INVITE that a proxy record-routed, takes its
// own Route entry off every in-dialog request (16.4), and gives a request
// from the device that is addressed to the system the PBX side's own
// Contact back as Request-URI, which the proxy can route (16.12, 12.2).
#pragma once

#include <cstddef>

#include "channels/channel_table.h"
#include "common/udp_socket.h"

namespace tenvarix::routing {

// Whether the relayed copy of `request` towards a device gets the system's
// own Record-Route on top: an initial INVITE (no To tag) that already
// carries a Record-Route, while [Replace] Contact is on.
[[nodiscard]] bool wants_own_record_route(const char* request);

// Keeps the PBX side's Contact URI of `text`, a message of channel index's
// call on its way to the device, while [Replace] Contact is on: the first
// INVITE, a re-INVITE and a 2xx to an INVITE (the messages that set the
// dialog's remote target, RFC 3261 12.2.1.2). A URI too long to keep leaves
// none, so that no request is given a cut target.
void note_pbx_target(int index, const char* text);

// A message on its way to the PBX side whose top Record-Route is the one the
// system wrote for the device side (the device copies it into its answers):
// the same entry under the host the PBX side reaches the system by, [My]
// SipURIex, when that differs (RFC 3261 16.7, a proxy may name itself
// differently to either side). Returns `text` itself when nothing is to
// change, else work (work_size bytes), or nullptr when it does not fit.
[[nodiscard]] const char* record_route_for_caller(const char* text, char* work, size_t work_size);

// `request` of channel index's call as it is to leave in `direction`, before
// the relay rewrite: without its top Route when that names the system; from
// the device, a Request-URI naming the system replaced by the kept PBX
// target, and `to` (the caller side's address) replaced by the address of
// the Route that remains after the system's own, when it is a dotted one.
// Returns `request` itself when nothing is to change, else work (work_size
// bytes), or nullptr when the changed request does not fit.
[[nodiscard]] const char* route_in_dialog(int index, channels::ForwardDirection direction, const char* request,
                                          char* work, size_t work_size, common::SockAddr& to);

}  // namespace tenvarix::routing

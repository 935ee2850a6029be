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

// Keeps the device's Contact URI of `text`, a message of channel index's
// call on its way from the device, while [Replace] DeviceTarget is on: a 2xx
// to an INVITE and the device's own re-INVITE (RFC 3261 12.1.2, 12.2.1.2:
// the messages that set the device's target for the PBX side). Only a
// confirmed dialog's target is kept, so that every request before it, the
// ACK of a failure and a CANCEL among them, leaves with the initial
// INVITE's Request-URI (17.1.1.3, 9.1). A URI too long to keep leaves none.
void note_device_target(int index, const char* text);

// With [Replace] DeviceTarget on, `request` of channel index's call as it
// is to reach the device: a request with a To tag addressed to the kept
// device target, any other (and one of a dialog without a kept target) to
// the channel's device address, its Request-URI's user and parameters
// kept. Returns `request` itself when the setting is off, nothing is to
// change or the changed request would not fit (it then leaves as before),
// else work (work_size bytes).
[[nodiscard]] const char* target_device(int index, const char* request, char* work, size_t work_size);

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
// bytes), or nullptr when the changed request does not fit. Towards the
// device, target_device comes last.
[[nodiscard]] const char* route_in_dialog(int index, channels::ForwardDirection direction, const char* request,
                                          char* work, size_t work_size, common::SockAddr& to);

}  // namespace tenvarix::routing

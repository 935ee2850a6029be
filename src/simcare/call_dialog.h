// What the system keeps of an answered call's dialog so that it can end the
// call itself: one BYE to each side, built as that side's peer would build
// it inside the dialog (RFC 3261 12.2.1.1, 15.1.1). Captured from the texts
// the relay passes on, as each side sent them, into fixed buffers; a value
// longer than its buffer is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tenvarix::simcare {

constexpr size_t kDialogTextSize = 256;  // Call-ID, From, To and a Contact URI, each
constexpr int kMaxDialogRoutes = 4;      // Record-Route entries kept; more are left out
constexpr size_t kDialogRouteSize = 160;

struct CallDialog {
  char call_id[kDialogTextSize] = {};
  char from[kDialogTextSize] = {};        // the INVITE's From value, with the PBX's tag
  char to[kDialogTextSize] = {};          // the 200 OK's To value, with the device's tag
  char pbx_target[kDialogTextSize] = {};  // the PBX's Contact URI as the PBX sent it
  // The device's Contact URI as the device sent it; the INVITE's Request-URI
  // while it has given none.
  char device_target[kDialogTextSize] = {};
  char routes[kMaxDialogRoutes][kDialogRouteSize] = {};  // Record-Route of the 200, in its order
  int route_count = 0;
  // The entry of routes that names the system itself, -1 for none: it and
  // the entries on the device's side of it are not hops of either BYE.
  int own_route = -1;
  uint32_t pbx_cseq = 0;     // highest CSeq of the requests the PBX side sent
  uint32_t device_cseq = 0;  // highest CSeq of the requests the device side sent
};

enum class ByeSide {
  kToPbx,     // as the device would send it: From and To swapped, Record-Route in order
  kToDevice,  // as the PBX would send it: Record-Route reversed (RFC 3261 12.1.2)
};

// A new call's INVITE from the PBX: empties the dialog, then Call-ID, From,
// the PBX's Contact and CSeq.
void capture_dialog_invite(CallDialog& dialog, const char* invite);
// The device's 200 OK to the INVITE: To (its tag), its Contact, Record-Route,
// and which entry names `own_host` ("host" or "host:port", the host the
// system record-routes itself by).
void capture_dialog_answer(CallDialog& dialog, const char* answer, std::string_view own_host);
// Any later request of the dialog: raises that side's highest CSeq, and a
// re-INVITE's Contact refreshes that side's target (RFC 3261 12.2.1.2).
void note_dialog_request(CallDialog& dialog, bool from_device, const char* request);

// The BYE for one side into out (size bytes): Request-URI from that side's
// own Contact, Route from the route set beyond the system's own entry, our Via (sent_by, branch, rport),
// Max-Forwards 70, From/To/Call-ID of the dialog, the next CSeq. Returns its
// length; 0 with out emptied when the dialog has no target for that side or
// the BYE does not fit.
[[nodiscard]] size_t build_dialog_bye(char* out, size_t size, const CallDialog& dialog, ByeSide side,
                                      const char* sent_by, const char* branch);

}  // namespace tenvarix::simcare

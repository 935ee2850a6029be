#include "console/console_http.h"

#include "console/console_routes.h"

namespace tenvarix::console {
namespace {

// The library ends its chunked writers when its listening socket is gone;
// there is none here, so any valid descriptor number says "open".
constexpr socket_t kOpenMark = 0;

}  // namespace

ConsoleHttp::ConsoleHttp(ConsoleState& state) {
  set_payload_max_length(kMaxRequestBody);
  set_default_headers({{"Cache-Control", "no-store"},
                       {"X-Content-Type-Options", "nosniff"},
                       {"X-Frame-Options", "DENY"},
                       {"Referrer-Policy", "no-referrer"}});
  add_console_routes(*this, state);
}

ConsoleHttp::~ConsoleHttp() { set_open(false); }

bool ConsoleHttp::serve(httplib::Stream& stream, bool last, bool& closed) {
  return process_request(stream, last, closed, nullptr);
}

void ConsoleHttp::set_open(bool open) { svr_sock_ = open ? kOpenMark : INVALID_SOCKET; }

}  // namespace tenvarix::console

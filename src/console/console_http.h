// The console's routes and answer rules on the HTTP library, which here only
// parses and answers: the console's own connection gate (connection_gate.h)
// accepts, reads whole requests and hands each to `serve`. Nothing of the
// library's own listener runs.
#pragma once

#include <httplib.h>

#include "console/console_state.h"

namespace tenvarix::console {

// A browser's request head is well under 2 KB; the library refuses request
// lines over 8 KB itself.
constexpr size_t kMaxRequestHead = 16 * 1024;
// The largest command body is a few dozen bytes; the token login's a little more.
constexpr size_t kMaxRequestBody = 16 * 1024;

class ConsoleHttp final : public httplib::Server {
 public:
  // The routes of console_routes.h over `state`, which must outlive this.
  explicit ConsoleHttp(ConsoleState& state);
  ~ConsoleHttp() override;

  // Parses one request from `stream` and writes its answer. `last` makes it
  // the connection's last answer ("Connection: close"); `closed` comes back
  // true when the client asked for that itself. False when the answer could
  // not be written.
  bool serve(httplib::Stream& stream, bool last, bool& closed);
  // While open, chunked answers (the event streams) go on writing; closing
  // makes each end at its next write.
  void set_open(bool open);
};

}  // namespace tenvarix::console

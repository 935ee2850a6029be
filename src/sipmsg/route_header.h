// The Route and Record-Route headers of a relayed request (RFC 3261 16.4,
// 16.6 step 4, 20.30, 20.34): what a proxy needs to put itself into a
// dialog's route set and to take itself out of a request's route again.
#pragma once

#include <cstddef>
#include <string_view>

namespace tenvarix::sipmsg {

// Whether the header section has a Record-Route line.
[[nodiscard]] bool has_record_route(std::string_view message);

// Copies the request into out (capacity size) with the line
// "Record-Route: <sip:HOST;lr>" (a loose-routing URI of `host`, "host" or
// "host:port") in front of its first Record-Route line, so that it becomes
// the topmost entry. Returns the length; 0 with out emptied when the
// request has no Record-Route or the result does not fit.
[[nodiscard]] size_t add_record_route(char* out, size_t size, const char* message, std::string_view host);

// The topmost Route value (the first value of the first Route line; never a
// Record-Route); empty when there is none.
[[nodiscard]] std::string_view top_route(std::string_view message);

}  // namespace tenvarix::sipmsg

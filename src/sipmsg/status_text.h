// Status-line texts of the responses that the system builds itself.
#pragma once

namespace tenvarix::sipmsg {

// "486 Busy Here" and the like for the codes 100, 200, 302, 400, 403, 404,
// 408, 483, 486, 503, 513 and 600; nullptr for any other code.
[[nodiscard]] const char* status_text(int code);

}  // namespace tenvarix::sipmsg

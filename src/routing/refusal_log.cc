#include "routing/refusal_log.h"

#include "common/clock.h"
#include "common/event_log.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/status_text.h"

namespace tenvarix::routing {

void log_refusal(common::RateWindow& window, const common::SockAddr& sender, const char* method, int code) {
  uint32_t not_logged = 0;
  if (!common::rate_window_take(window, common::tick_ms(), 1, &not_logged)) return;
  char sender_text[sipmsg::kIpPortTextSize];
  sipmsg::sockaddr_text(sender_text, sizeof sender_text, sender);
  const char* status = sipmsg::status_text(code);
  if (not_logged == 0) {
    common::log_event(" %s %s refused: %s", sender_text, method, status);
  } else {
    common::log_event(" %s %s refused: %s (%u more not logged)", sender_text, method, status,
                      static_cast<unsigned>(not_logged));
  }
}

}  // namespace tenvarix::routing

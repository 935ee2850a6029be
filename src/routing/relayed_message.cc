#include "routing/relayed_message.h"

#include "simcare/call_limit.h"
#include "simcare/sim_care.h"
#include "sipmsg/text_search.h"

namespace tenvarix::routing {

void message_relayed(int index, channels::ForwardDirection direction, const char* text) {
  simcare::note_call_message(index, direction, text);
  // A request's first line has no status code for SIM care to read.
  if (sipmsg::text_prefix_len(text, "SIP/2.0 ") != 0) simcare::note_response_relayed(index, text, direction);
}

}  // namespace tenvarix::routing

/*
 * Chooses between the two SIP phone drivers; each choice tests for kBaresip alone, so a new Stack
 * value would be handled as linphonec until every conditional here is extended.
 */
#include "e2e/real_stacks/sip_phone.h"

#include <unistd.h>

namespace tenvarix::interop {

std::unique_ptr<SipPhone> make_baresip_phone();
std::unique_ptr<SipPhone> make_linphone_phone();

const char* stack_name(Stack stack) { return stack == Stack::kBaresip ? "baresip" : "linphonec"; }

bool stack_installed(Stack stack) {
  return access(stack == Stack::kBaresip ? "/usr/bin/baresip" : "/usr/bin/linphonec", X_OK) == 0;
}

std::unique_ptr<SipPhone> make_phone(Stack stack) {
  return stack == Stack::kBaresip ? make_baresip_phone() : make_linphone_phone();
}

}  // namespace tenvarix::interop

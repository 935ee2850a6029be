// A real SIP user agent run headless as a black box: baresip (driven over
// its ctrl_tcp socket) or linphonec (driven through its standard input).
// Each plays the PBX or a GSM channel of a test; neither has a sound device:
// baresip sends a sine tone, linphonec plays files.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>

#include "e2e/e2e_fixture.h"

namespace tenvarix::interop {

enum class Stack { kBaresip, kLinphone };

const char* stack_name(Stack stack);
// Whether the stack's program is installed (scripts/setup.sh installs both).
bool stack_installed(Stack stack);

struct PhoneSetup {
  std::string host;  // the phone's own loopback host: SIP and media
  uint16_t sip_port = 5060;
  std::string user;  // its account's user: the number a channel is called at
  bool auto_answer = false;
  // First of the 100 media ports the phone may use; the capture skips them.
  uint16_t media_port = 30000;
};

class SipPhone {
 public:
  virtual ~SipPhone() = default;
  // Writes the stack's configuration under `dir`, starts it, and returns
  // once it takes commands.
  [[nodiscard]] virtual bool start(const e2e::TempDir& dir, const PhoneSetup& setup) = 0;
  [[nodiscard]] virtual bool dial(const std::string& uri) = 0;
  // Ends the current call: a BYE once answered, a CANCEL while ringing.
  [[nodiscard]] virtual bool hang_up() = 0;
  [[nodiscard]] virtual bool hold() = 0;
  [[nodiscard]] virtual bool resume() = 0;
  virtual std::string log() const = 0;

  sockaddr_in address() const { return e2e::loopback_addr(setup_.host, setup_.sip_port); }

 protected:
  PhoneSetup setup_;
};

std::unique_ptr<SipPhone> make_phone(Stack stack);

}  // namespace tenvarix::interop

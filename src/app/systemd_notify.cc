#include "app/systemd_notify.h"

#ifdef TENVARIX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace tenvarix::app {
namespace {

void notify(const char* state) {
#ifdef TENVARIX_HAVE_SYSTEMD
  // unset_environment = 0: a failed report changes nothing for the program.
  (void)sd_notify(0, state);
#else
  (void)state;
#endif
}

}  // namespace

void notify_ready() { notify("READY=1"); }
void notify_stopping() { notify("STOPPING=1"); }

}  // namespace tenvarix::app

#include "cdr/cdr_write_fail.h"

#include <atomic>
#include <cstring>

#include "common/event_log.h"
#include "common/metrics.h"

namespace tenvarix::cdr {
namespace {

// Set from the first refusal until a report is kept again; only the CDR
// thread writes reports, the atomic keeps a test's thread honest.
std::atomic<bool> g_failing{false};

}  // namespace

void cdr_note_write(int error) {
  if (error == 0) {
    g_failing.store(false, std::memory_order_relaxed);
    return;
  }
  common::metrics_count(common::Counter::kCdrWriteFailures);
  if (g_failing.exchange(true, std::memory_order_relaxed)) return;
  common::log_event("CDR: write fail (%s), reports are not acknowledged until their lines are written",
                    strerror(error));
}

}  // namespace tenvarix::cdr

#include "sms/sms_relay.h"

#include "common/clock.h"
#include "common/config_store.h"
#include "sipmsg/header_values.h"
#include "sms/sms_channel_pick.h"
#include "sms/sms_job_datagram.h"
#include "sms/sms_job_table.h"
#include "sms/sms_relay_turn.h"

namespace tenvarix::sms {
namespace {

constexpr uint32_t kTurnMs = 20;
// With no job in the table a turn can offer nothing and changes nothing (a
// pass over empty slots ends where it began), so the thread sleeps until the
// first job is queued or its stop is requested instead of turning 50 times a
// second for nothing.

// Read and written by the relay thread only.
char g_sms_begin[kSmsTextMax + 1];
char g_sms_end[kSmsTextMax + 1];

void read_sms_settings() {
  int32_t charset = 0;  // kept in the file; changes nothing
  common::config_read_int("SmsNotify", "Charset", charset);
  common::config_read_text("SmsNotify", "SmsBegin", g_sms_begin, sizeof g_sms_begin);
  common::config_read_text("SmsNotify", "SmsEnd", g_sms_end, sizeof g_sms_end);
}

}  // namespace

bool queue_sms_job(const char* invite_text) {
  const uint32_t now = common::tick_ms();
  char number[kSmsNumberSize];
  if (sipmsg::to_user_max(number, kSmsNumberSize - 1, invite_text) == 0) return false;
  return sms_queue_number(number, now, nullptr) >= 0;
}

void sms_relay_turn(uint32_t now, const char* begin, const char* end) {
  SmsJob job{};
  const int slot = next_due_job(now, &job);
  if (slot < 0) return;
  const int number_channel = pick_number_channel();
  const int sms_channel = pick_sms_channel();
  if (number_channel >= 0 && sms_channel >= 0) {
    send_sms_job(number_channel, job, sms_channel, begin, end);
  }
  // A turn without a suitable idle channel uses up an offer all the same.
  sms_count_down(slot, job.seq, now);
}

void sms_relay_run(common::WorkerThread& self) {
  g_sms_begin[0] = '\0';
  g_sms_end[0] = '\0';
  sms_clear_jobs();
  read_sms_settings();
  // Stored before the first look at run_state, so that worker_stop either
  // finds it or the wait below sees the stop.
  self.stop_notify.store(sms_wake_job_waiters);
  while (common::worker_running(self)) {
    if (!sms_wait_for_job(self)) continue;
    common::sleep_ms(kTurnMs);
    sms_relay_turn(common::tick_ms(), g_sms_begin, g_sms_end);
  }
}

}  // namespace tenvarix::sms

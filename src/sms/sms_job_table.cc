#include "sms/sms_job_table.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "common/bounded_copy.h"
#include "common/clock.h"

namespace tenvarix::sms {
namespace {

struct SmsJobTable {
  std::mutex lock;
  std::condition_variable queued;  // a job was put into a slot
  SmsJob slots[kSmsJobs] = {};
  uint16_t seq_counter = 0;  // wraps 65535 -> 0; the first job gets 1
  int last_given = -1;       // slot handed out last
  int last_looked = -1;      // slot examined last for sending
};

SmsJobTable g_jobs;

int next_slot(int position) { return (position + 1) % kSmsJobs; }

bool number_blocked(const SmsJob& job, const char* number, uint32_t now) {
  if (number[0] == '\0' || std::strcmp(job.number, number) != 0) return false;
  // After the last try next_send keeps its old due time. A job offered at ticks 0, 10000 and 20000
  // blocks its number until 25000.
  return job.tries_left != 0 || common::tick_diff(now, job.next_send) < kSmsRequeueGapMs;
}

// Caller holds the lock.
bool any_job_running() {
  for (const SmsJob& job : g_jobs.slots) {
    if (job.tries_left != 0) return true;
  }
  return false;
}

}  // namespace

void sms_clear_jobs() {
  std::lock_guard<std::mutex> hold(g_jobs.lock);
  for (SmsJob& job : g_jobs.slots) job = SmsJob{};
}

int find_job_slot(const char* number, uint32_t now) {
  // All slots are checked for the number before one is chosen, as a free slot may come before the
  // one that blocks it.
  for (const SmsJob& job : g_jobs.slots) {
    if (number_blocked(job, number, now)) return -1;
  }
  int position = g_jobs.last_given;
  for (int n = 0; n < kSmsJobs; ++n) {
    // Going round delays the reuse of a slot just freed, whose old number may still be blocking a
    // repeat.
    position = next_slot(position);
    if (g_jobs.slots[position].tries_left == 0) {
      g_jobs.last_given = position;
      return position;
    }
  }
  return -1;
}

int sms_queue_number(const char* number, uint32_t now, uint16_t* seq) {
  std::lock_guard<std::mutex> hold(g_jobs.lock);
  const int slot = find_job_slot(number, now);
  if (slot < 0) return -1;
  SmsJob& job = g_jobs.slots[slot];
  common::str_copy(job.number, number);
  job.next_send = now;
  job.tries_left = kSmsTries;
  job.seq = ++g_jobs.seq_counter;
  if (seq != nullptr) *seq = job.seq;
  g_jobs.queued.notify_all();
  return slot;
}

bool sms_wait_for_job(uint32_t max_ms) {
  std::unique_lock<std::mutex> hold(g_jobs.lock);
  return g_jobs.queued.wait_for(hold, std::chrono::milliseconds(max_ms), [] { return any_job_running(); });
}

bool sms_wait_for_job(const common::WorkerThread& self) {
  std::unique_lock<std::mutex> hold(g_jobs.lock);
  // The run state is read under the lock that sms_wake_job_waiters takes, so
  // a stop between this look and the sleep still wakes it.
  const auto ready = [&self] { return any_job_running() || self.run_state.load() != common::kRunning; };
  if (common::worker_has_wake(self)) {
    g_jobs.queued.wait(hold, ready);
  } else {
    g_jobs.queued.wait_for(hold, std::chrono::milliseconds(common::kWorkerTurnMs), ready);
  }
  return any_job_running();
}

void sms_wake_job_waiters() {
  std::lock_guard<std::mutex> hold(g_jobs.lock);
  g_jobs.queued.notify_all();
}

int next_due_job(uint32_t now, SmsJob* job) {
  std::lock_guard<std::mutex> hold(g_jobs.lock);
  for (int n = 0; n < kSmsJobs; ++n) {
    // The position moves on even past slots that are not due, so one job cannot keep the others
    // from their turn.
    g_jobs.last_looked = next_slot(g_jobs.last_looked);
    const SmsJob& slot = g_jobs.slots[g_jobs.last_looked];
    if (slot.tries_left != 0 && common::tick_diff(now, slot.next_send) >= 0) {
      *job = slot;
      // The slot is left unchanged, so the job stays due until sms_count_down is called with this
      // slot and the copy's seq.
      return g_jobs.last_looked;
    }
  }
  return -1;
}

void sms_count_down(int slot, uint16_t seq, uint32_t now) {
  std::lock_guard<std::mutex> hold(g_jobs.lock);
  SmsJob& job = g_jobs.slots[slot];
  // If job 7 was acknowledged and the slot now holds job 8, a late count for 7 must not cost job 8
  // a try.
  if (job.tries_left == 0 || job.seq != seq) return;
  if (--job.tries_left != 0) job.next_send = now + kSmsRetryMs;
}

bool sms_stop_slot(int slot, const char* number) {
  std::lock_guard<std::mutex> hold(g_jobs.lock);
  SmsJob& job = g_jobs.slots[slot];
  if (std::strcmp(job.number, number) != 0) return false;
  job.tries_left = 0;
  // Clearing the number also lifts the requeue gap, so an acknowledged number can be queued again
  // at once.
  job.number[0] = '\0';
  return true;
}

SmsJob sms_job_copy(int slot) {
  std::lock_guard<std::mutex> hold(g_jobs.lock);
  return g_jobs.slots[slot];
}

void sms_jobs_reset_for_test() {
  std::lock_guard<std::mutex> hold(g_jobs.lock);
  g_jobs.seq_counter = 0;
  g_jobs.last_given = -1;
  g_jobs.last_looked = -1;
}

}  // namespace tenvarix::sms

// The SMS job table, shared by the SIP server thread (queueing, stopping by
// acknowledgement) and the relay thread (offering, counting down).
//
// Every operation below takes the table's one short lock and keeps each
// slot's update whole; none holds it while a datagram is sent or a line is
// logged. Callers get copies of slots, never references into the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/worker_thread.h"

namespace tenvarix::sms {

constexpr int kSmsJobs = 256;
constexpr size_t kSmsNumberSize = 32;  // destination number, at most 31 characters
constexpr int32_t kSmsTries = 3;
constexpr uint32_t kSmsRetryMs = 10000;     // between two offers of one job
constexpr int32_t kSmsRequeueGapMs = 5000;  // after a number's last due time

struct SmsJob {
  uint32_t next_send;  // tick (ms) when due next; the queueing time at first
  int32_t tries_left;  // 3 when queued, 0 when the slot is free
  uint16_t seq;
  char number[kSmsNumberSize];
};

// Frees all slots (the relay thread's start). The sequence counter and the
// round-robin positions live on.
void sms_clear_jobs();

// Slot for a new job for number at now, or -1: the number already has a job
// running or due less than 5 s ago, or no slot is free. Searches round-robin
// after the slot handed out last. Call with the table lock held (through
// sms_queue_number); exposed for its rules.
int find_job_slot(const char* number, uint32_t now);
// find_job_slot and, when it gives a slot, fills it (3 tries, due now, the
// next seq). Returns the slot or -1; *seq receives the job's seq.
int sms_queue_number(const char* number, uint32_t now, uint16_t* seq);

// True at once when a slot holds a job; else waits up to max_ms (real time)
// for one to be queued and tells whether one was.
bool sms_wait_for_job(uint32_t max_ms);
// True at once when a slot holds a job; else waits for one to be queued or
// for a stop of `self`, and tells whether a job is there. The wait has no
// time-out when the record has a wake handle (the body then has set
// sms_wake_job_waiters as its stop_notify), else kWorkerTurnMs at a time.
bool sms_wait_for_job(const common::WorkerThread& self);
// Wakes every sms_wait_for_job so that it looks at its run state again.
void sms_wake_job_waiters();

// The next slot, round-robin after the one looked at last, whose job is due
// at now; -1 after one pass without one. *job receives a copy.
int next_due_job(uint32_t now, SmsJob* job);
// One offer of the job in slot made at now: one try fewer, and when tries
// remain the next offer 10 s later. Nothing when the slot no longer holds the
// job with this seq (acknowledged, and perhaps queued again, meanwhile).
void sms_count_down(int slot, uint16_t seq, uint32_t now);
// Frees the slot when it holds number exactly. True when it did.
bool sms_stop_slot(int slot, const char* number);

SmsJob sms_job_copy(int slot);

// Sequence counter to 0 and the slot positions to -1, as at process start (tests).
void sms_jobs_reset_for_test();

}  // namespace tenvarix::sms

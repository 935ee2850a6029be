/*
 * A ring addressed by two counters that only grow between resets: tail_ - head_ is the number of
 * filled slots, and a counter modulo kHepQueueSlots picks the slot. The consumer calls wait_front,
 * reads the slot without the lock and then calls pop, which alone gives the slot back to push.
 */
#include "hep/hep_queue.h"

#include <cstring>

namespace tenvarix::hep {

bool HepQueue::push(const common::SockAddr& source, const common::SockAddr& destination, int64_t time_us,
                    const void* data, size_t size) {
  const size_t length = size < kHepPayloadMax ? size : kHepPayloadMax;
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With head_ 10 and tail_ 266 the next slot would be 10 again, the one the consumer may still
    // be reading.
    if (tail_ - head_ == kHepQueueSlots) return false;
    HepSlot& slot = slots_[tail_ % kHepQueueSlots];
    slot.source = source;
    slot.destination = destination;
    slot.time_us = time_us;
    slot.size = static_cast<uint16_t>(length);
    memcpy(slot.payload, data, length);
    was_empty = tail_ == head_;
    ++tail_;
  }
  // The consumer sleeps only on an empty queue, so only the first push wakes it.
  if (was_empty) filled_.notify_one();
  return true;
}

HepSlot* HepQueue::wait_front() {
  std::unique_lock<std::mutex> lock(mutex_);
  filled_.wait(lock, [this] { return tail_ != head_ || stopping_; });
  return tail_ != head_ ? &slots_[head_ % kHepQueueSlots] : nullptr;
}

void HepQueue::pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tail_ != head_) ++head_;
}

void HepQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  filled_.notify_all();
}

void HepQueue::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  head_ = tail_ = 0;
  stopping_ = false;
}

}  // namespace tenvarix::hep

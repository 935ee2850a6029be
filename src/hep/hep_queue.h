// The bounded queue between the threads that see the SIP port's datagrams
// and the one thread that sends them on to the collector. A producer copies
// under a short lock and never waits: when every slot is taken, push fails
// and the datagram is not captured. The lock is never held while sending.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/udp_socket.h"
#include "hep/hep_packet.h"

namespace tenvarix::hep {

// A burst of this many datagrams can wait for the sender (about 1 MiB).
constexpr size_t kHepQueueSlots = 256;

struct HepSlot {
  common::SockAddr source;
  common::SockAddr destination;
  int64_t time_us;
  uint16_t size;
  uint8_t payload[kHepPayloadMax];
};

class HepQueue {
 public:
  // Copies the datagram (cut to kHepPayloadMax) into the next free slot and
  // wakes the consumer; false, with nothing copied, when the queue is full.
  [[nodiscard]] bool push(const common::SockAddr& source, const common::SockAddr& destination, int64_t time_us,
                          const void* data, size_t size);
  // The consumer's side: waits until the oldest slot is filled and returns
  // it, or returns nullptr once stop() was called and the queue is empty.
  // The slot stays the consumer's, untouched by producers, until pop().
  HepSlot* wait_front();
  void pop();
  // Wakes the consumer for good; what is queued can still be taken.
  void stop();
  // Empty and running again (a new capture after an old one stopped).
  void reset();

 private:
  std::mutex mutex_;
  std::condition_variable filled_;
  size_t head_ = 0;  // counts pops; the oldest slot is head_ % kHepQueueSlots
  size_t tail_ = 0;  // counts pushes
  bool stopping_ = false;
  HepSlot slots_[kHepQueueSlots];
};

}  // namespace tenvarix::hep

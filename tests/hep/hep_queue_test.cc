// The bounded queue between the SIP port's threads and the HEP sender.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "hep/hep_queue.h"

namespace tenvarix::hep::test {
namespace {

// Passes the text's length as the time as well; the tests here read back only the payload and its
// size.
bool push_text(HepQueue& q, const std::string& text) {
  const common::SockAddr a{};
  return q.push(a, a, static_cast<int64_t>(text.size()), text.data(), text.size());
}

// Copies the text before pop(), which gives the slot back to the pushing side. A null slot becomes
// "<stopped>", so a test can compare it like any text.
std::string front_text(HepQueue& q) {
  HepSlot* slot = q.wait_front();
  if (slot == nullptr) return "<stopped>";
  std::string text(reinterpret_cast<const char*>(slot->payload), slot->size);
  q.pop();
  return text;
}

// One pop from the full queue makes room for exactly one push. The late text must then come out
// after 1 to kHepQueueSlots - 1, although it sits in the first slot.
TEST(HepQueue, FullQueueRefusesAndKeepsOrderAcrossTheWrap) {
  auto q = std::make_unique<HepQueue>();
  for (size_t i = 0; i < kHepQueueSlots; ++i) ASSERT_TRUE(push_text(*q, std::to_string(i))) << i;
  EXPECT_FALSE(push_text(*q, "one too many"));
  EXPECT_EQ(front_text(*q), "0");
  EXPECT_TRUE(push_text(*q, "after the wrap"));  // the freed slot is the first one
  EXPECT_FALSE(push_text(*q, "full again"));
  for (size_t i = 1; i < kHepQueueSlots; ++i) ASSERT_EQ(front_text(*q), std::to_string(i));
  EXPECT_EQ(front_text(*q), "after the wrap");
}

TEST(HepQueue, SlotIsNotReusedBeforeItIsPopped) {
  auto q = std::make_unique<HepQueue>();
  ASSERT_TRUE(push_text(*q, "held"));
  HepSlot* held = q->wait_front();
  // Starts at 1 because the held slot still counts as taken until pop().
  for (size_t i = 1; i < kHepQueueSlots; ++i) ASSERT_TRUE(push_text(*q, "x"));
  EXPECT_FALSE(push_text(*q, "would overwrite the held slot"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held->payload), held->size), "held");
}

TEST(HepQueue, LongDatagramIsCutToTheSlot) {
  auto q = std::make_unique<HepQueue>();
  ASSERT_TRUE(push_text(*q, std::string(kHepPayloadMax + 100, 'z')));
  EXPECT_EQ(front_text(*q), std::string(kHepPayloadMax, 'z'));
}

// What was queued before stop() is still handed out; the null slot comes after it. reset() then
// makes the queue usable again.
TEST(HepQueue, StopWakesTheWaiterOnlyOnceTheQueueIsEmpty) {
  auto q = std::make_unique<HepQueue>();
  ASSERT_TRUE(push_text(*q, "last"));
  q->stop();
  EXPECT_EQ(front_text(*q), "last");
  EXPECT_EQ(front_text(*q), "<stopped>");
  std::string seen;
  q->reset();
  // The push may come before or after the thread starts to wait, and both orders must deliver the
  // text. `seen` is read only after join(), so the two threads never touch it at once.
  std::thread waiter([&] { seen = front_text(*q); });
  ASSERT_TRUE(push_text(*q, "woken"));
  waiter.join();
  EXPECT_EQ(seen, "woken");
}

}  // namespace
}  // namespace tenvarix::hep::test

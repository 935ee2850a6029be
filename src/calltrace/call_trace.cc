/*
 * Keeps a record of the latest call on each channel and a ring of its relayed messages, written by
 * one thread and copied by others without a lock. A relayed message may first begin a new call
 * record; it then goes into the slot its running number selects, and next_seq is raised last.
 * Readers copy through read_consistent and compare a slot's own number with the one they want. The
 * ring is used only while g_depth is above zero, which requires the slots to be allocated first.
 */
#include "calltrace/call_trace.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "common/config_store.h"
#include "common/event_log.h"
#include "sipmsg/header_values.h"

namespace tenvarix::calltrace {
namespace {

constexpr size_t kTextWords = kTraceTextMax / sizeof(uint64_t);
constexpr size_t kCalledWords = kCalledSize / sizeof(uint64_t);
constexpr size_t kCallIdMax = channels::kCallIdSize - 1;
// Serves as the default when peeking at the setting, so a missing key can be told from a stored 0.
constexpr int32_t kAbsent = INT32_MIN;

// Texts live in atomic words so that a reader copying them while the SIP
// thread writes is no data race; the sequence word tells it to read again.
// A sequence lock without fences (which the thread sanitizer cannot follow):
// the writer's data stores are releases, so none moves before its odd
// sequence word, and the reader's data loads are acquires, so none moves
// after its second look at the sequence word.
constexpr auto kPut = std::memory_order_release;
constexpr auto kGet = std::memory_order_acquire;
// Packs eight bytes to a word and clears what is left, so no older text remains. A length of 10
// fills word 0, puts two bytes in word 1 and zeroes the array from word 2 on.
template <size_t N>
void store_text(std::atomic<uint64_t> (&words)[N], const char* text, size_t length) {
  for (size_t w = 0; w < N; ++w) {
    uint64_t word = 0;
    const size_t at = w * sizeof word;
    if (at < length) std::memcpy(&word, text + at, std::min(sizeof word, length - at));
    words[w].store(word, kPut);
    if (at + sizeof word >= length) {
      for (size_t rest = w + 1; rest < N; ++rest) words[rest].store(0, kPut);
      return;
    }
  }
}

template <size_t N>
std::string load_text(const std::atomic<uint64_t> (&words)[N], size_t length) {
  std::string out(std::min(length, N * sizeof(uint64_t)), '\0');
  for (size_t w = 0; w * sizeof(uint64_t) < out.size(); ++w) {
    const uint64_t word = words[w].load(kGet);
    std::memcpy(out.data() + w * sizeof word, &word, std::min(sizeof word, out.size() - w * sizeof word));
  }
  return out;
}

struct Slot {
  std::atomic<uint32_t> sequence{0};  // odd while the SIP thread writes
  // The start value matches no message number, so a slot never written is not taken for message 0.
  std::atomic<uint64_t> seq{UINT64_MAX};
  std::atomic<int64_t> time_ms{0};
  std::atomic<uint64_t> size{0};
  std::atomic<uint8_t> towards_device{0};
  std::atomic<uint64_t> words[kTextWords];
};

struct ChannelCall {
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint64_t> call{0};
  std::atomic<int64_t> started_ms{0};
  std::atomic<uint64_t> called_length{0};
  std::atomic<uint64_t> called[kCalledWords];
  // Number of the call's first message. Numbers run on from call to call, so this bound separates
  // the current call from earlier ones still in the ring.
  std::atomic<uint64_t> first_seq{0};
  std::atomic<uint64_t> next_seq{0};  // written by the SIP thread after each slot
};

ChannelCall g_calls[channels::kMaxChannels];
std::unique_ptr<Slot[]> g_slots;  // kMaxChannels * g_stride, from the first settings on
int32_t g_stride = 0;             // slots per channel, fixed once allocated
std::atomic<int32_t> g_depth{0};

// Each channel owns g_stride slots and uses the first `depth` of them as a ring: index 2, stride
// 32, depth 8 and seq 19 give 64 + 3 = slot 67. The depth must be above 0 and at most g_stride, or
// the slot would belong to another channel.
Slot& slot_of(int index, uint64_t seq, int32_t depth) {
  return g_slots[static_cast<size_t>(index) * static_cast<size_t>(g_stride) + seq % static_cast<uint64_t>(depth)];
}

void begin_write(std::atomic<uint32_t>& sequence) {
  // A plain load and store is enough because a single thread writes; the count becomes odd here
  // and even again in end_write.
  sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
void end_write(std::atomic<uint32_t>& sequence) {
  sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Runs `copy` until it saw no write in progress.
template <typename Copy>
void read_consistent(const std::atomic<uint32_t>& sequence, Copy copy) {
  for (;;) {
    const uint32_t before = sequence.load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      // This can run several times, so `copy` must overwrite its results and never append to them.
      copy();
      if (sequence.load(std::memory_order_relaxed) == before) return;
    }
  }
}

uint64_t call_hash(const char* text) {
  char call_id[channels::kCallIdSize];
  if (sipmsg::call_id_value(call_id, kCallIdMax, text) == 0) return 0;
  return call_key(call_id);
}

void start_call(ChannelCall& c, uint64_t hash, const char* text, int64_t utc_ms) {
  char called[kCalledSize];
  const size_t length = sipmsg::invite_user(called, sizeof called, text);
  begin_write(c.sequence);
  c.call.store(hash, kPut);
  c.started_ms.store(utc_ms, kPut);
  c.called_length.store(length, kPut);
  store_text(c.called, called, length);
  // Messages of the previous call keep their slots but now lie below first_seq, outside the new
  // call's range.
  c.first_seq.store(c.next_seq.load(std::memory_order_relaxed), kPut);
  end_write(c.sequence);
}

void keep_message(ChannelCall& c, Slot& slot, bool towards_device, const char* text, size_t length, int64_t utc_ms) {
  const uint64_t seq = c.next_seq.load(std::memory_order_relaxed);
  begin_write(slot.sequence);
  slot.seq.store(seq, kPut);
  slot.time_ms.store(utc_ms, kPut);
  // The full length is kept although the text is cut: a message of 3000 bytes stores 3000 here and
  // 2048 bytes of text.
  slot.size.store(length, kPut);
  slot.towards_device.store(towards_device ? 1 : 0, kPut);
  store_text(slot.words, text, std::min(length, kTraceTextMax));
  end_write(slot.sequence);
  // Raised only after the slot is complete, so a reader that sees the new number also finds the
  // message.
  c.next_seq.store(seq + 1, std::memory_order_release);
}

bool valid(int index) { return index >= 0 && index < channels::kMaxChannels; }

}  // namespace

uint64_t call_key(const char* call_id) {
  if (call_id == nullptr || call_id[0] == '\0') return 0;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a; 0 stays "no call"
  for (const char* c = call_id; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  // A hash that happens to be 0 becomes 1, since 0 means no call.
  return hash == 0 ? 1 : hash;
}

int32_t call_trace_load_settings() {
  int32_t depth = 0;
  if (common::config_peek_int("Console", "CallTrace", kAbsent) != kAbsent) {
    common::config_read_int("Console", "CallTrace", depth);
    common::set_view_add_int("[Console]", "CallTrace", depth);
    common::set_view_add_item("", "");
    // A value out of range turns the trace off instead of being clamped: 40 gives 0, not 32.
    if (depth < 0 || depth > kCallTraceMax) depth = 0;
  }
  // The store keeps its first size for the run: a slot array that the
  // console may be reading is never freed under it. About 2 KiB a message.
  if (depth > 0 && !g_slots) {
    g_slots.reset(new Slot[static_cast<size_t>(channels::kMaxChannels) * static_cast<size_t>(depth)]);
    g_stride = depth;
  }
  // Later loads can lower the depth but not raise it above the first allocation: after 8, a
  // setting of 16 still gives 8.
  depth = std::min(depth, g_stride);
  // Published after the slots and the stride, so a thread that reads a depth above 0 sees both.
  g_depth.store(depth, std::memory_order_release);
  return depth;
}

int32_t call_trace_depth() { return g_depth.load(std::memory_order_acquire); }

void call_trace_relayed(int index, bool towards_device, const char* text, int64_t utc_ms) {
  if (!valid(index) || text == nullptr) return;
  ChannelCall& c = g_calls[index];
  if (towards_device && std::strncmp(text, "INVITE ", 7) == 0) {
    const uint64_t hash = call_hash(text);
    // A repeated INVITE or one within the same call has the same hash and leaves the record alone.
    // This comes before the depth test, so call_facts works with the trace off.
    if (hash != 0 && hash != c.call.load(std::memory_order_relaxed)) start_call(c, hash, text, utc_ms);
  }
  const int32_t depth = g_depth.load(std::memory_order_acquire);
  if (depth == 0 || c.call.load(std::memory_order_relaxed) == 0) return;
  const uint64_t seq = c.next_seq.load(std::memory_order_relaxed);
  Slot& slot = slot_of(index, seq, depth);
  keep_message(c, slot, towards_device, text, std::strlen(text), utc_ms);
}

CallFacts call_facts(int index) {
  CallFacts facts;
  if (!valid(index)) return facts;
  const ChannelCall& c = g_calls[index];
  read_consistent(c.sequence, [&] {
    facts.call = c.call.load(kGet);
    facts.started_ms = c.started_ms.load(kGet);
    facts.called = load_text(c.called, std::min<uint64_t>(c.called_length.load(kGet), kCalledSize - 1));
  });
  facts.known = facts.call != 0;
  return facts;
}

CallLadder call_ladder(int index) {
  CallLadder ladder;
  const int32_t depth = call_trace_depth();
  if (!valid(index) || depth == 0) return ladder;
  const ChannelCall& c = g_calls[index];
  uint64_t first = 0;
  read_consistent(c.sequence, [&] { first = c.first_seq.load(kGet); });
  ladder.facts = call_facts(index);
  const uint64_t next = c.next_seq.load(std::memory_order_acquire);
  if (!ladder.facts.known || next < first) return ladder;
  // Skips what the ring can no longer hold: with first 10, next 50 and depth 32 the walk starts at
  // 18.
  const uint64_t from = next - first > static_cast<uint64_t>(depth) ? next - depth : first;
  for (uint64_t seq = from; seq < next; ++seq) {
    const Slot& slot = slot_of(index, seq, depth);
    TracedMessage m;
    read_consistent(slot.sequence, [&] {
      m.seq = slot.seq.load(kGet);
      m.time_ms = slot.time_ms.load(kGet);
      m.size = slot.size.load(kGet);
      m.towards_device = slot.towards_device.load(kGet) != 0;
      m.text = load_text(slot.words, std::min(m.size, kTraceTextMax));
    });
    if (m.seq == seq) ladder.messages.push_back(std::move(m));  // else written over meanwhile
  }
  // In that example 40 messages less 32 copied leaves 8; a slot overwritten during the walk adds
  // one more.
  ladder.dropped = (next - first) - ladder.messages.size();
  return ladder;
}

// Frees the slots without any guard, so no other thread may be relaying or reading meanwhile.
void call_trace_reset_for_test() {
  g_depth.store(0);
  for (ChannelCall& c : g_calls) {
    c.call.store(0);
    c.started_ms.store(0);
    c.called_length.store(0);
    c.first_seq.store(0);
    c.next_seq.store(0);
  }
  g_slots.reset();
  g_stride = 0;
}

}  // namespace tenvarix::calltrace

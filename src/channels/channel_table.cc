#include "channels/channel_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "channels/state_kind.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/file_appender.h"
#include "common/time_text.h"
#include "common/views.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/text_search.h"

namespace tenvarix::channels {
namespace {

constexpr uint16_t kDefaultSipPort = 5060;
constexpr size_t kChannelLineSize = 1024;  // time stamp + eight cells of at most 63

ChannelRecord g_records[kMaxChannels];
std::atomic<int> g_channel_count{4};
std::atomic<uint64_t> g_state_generation{0};
std::atomic<uint64_t> g_site_generation{0};

// The kind of every record's state text and the number of records of each
// kind, over all kMaxChannels records, kept as the texts are set. Guarded by
// g_kind_lock, which is taken inside a record's lock (never the other way
// round) so that a record's kind always follows its text, and alone by the
// reader, which so sees every record counted exactly once. A zeroed table has
// only empty texts: every record kOther.
std::mutex g_kind_lock;
StateKind g_kind[kMaxChannels] = {};
StateKindCounts g_kind_counts = [] {
  StateKindCounts all;
  all.of[static_cast<int>(StateKind::kOther)] = kMaxChannels;
  return all;
}();

// A hash of each record's Call-ID, kept beside the records in one dense
// array: the search compares it before it takes a record's lock, so a search
// over a full table touches 8 KiB instead of 1024 locks and texts. Written
// under the record's lock together with the text. Equal texts have equal
// hashes, so a differing hash rules a record out; an equal one is checked
// against the text itself.
std::atomic<uint64_t> g_call_id_hash[kMaxChannels] = {};

std::mutex g_sms_pbx_lock;
SmsPbxEntry g_sms_pbx[kMaxSmsPbx];
int g_sms_pbx_count = 0;  // guarded by g_sms_pbx_lock

bool valid_index(int index) { return index >= 0 && index < kMaxChannels; }

// 64-bit FNV-1a, folded so that the empty text hashes to 0 like a zeroed
// record (a bijection of the plain hash, so no collision is added).
uint64_t call_id_hash(const char* text) {
  constexpr uint64_t kBasis = 14695981039346656037ull;
  constexpr uint64_t kPrime = 1099511628211ull;
  uint64_t h = kBasis;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    h = (h ^ *p) * kPrime;
  }
  return h ^ kBasis;
}

// Caller holds r's lock.
void store_call_id(int index, ChannelRecord& r, const char* call_id) {
  common::str_copy(r.call_id, call_id);
  g_call_id_hash[index].store(call_id_hash(r.call_id), std::memory_order_release);
}

// Caller holds the record's lock; its state text is already stored.
void store_kind(int index, StateKind kind) {
  std::lock_guard<std::mutex> guard(g_kind_lock);
  StateKind& current = g_kind[index];
  if (current == kind) return;
  --g_kind_counts.of[static_cast<int>(current)];
  ++g_kind_counts.of[static_cast<int>(kind)];
  current = kind;
}
// An idle voice channel whose device can be reached.
bool record_takes_call(const ChannelRecord& r) {
  if (r.idle.load(std::memory_order_relaxed) != 1) return false;
  if (r.mobile_mode.load(std::memory_order_relaxed) != 0) return false;
  if ((r.reload_flags.load(std::memory_order_relaxed) & kChannelRetired) != 0) return false;
  if (r.passed_over.load(std::memory_order_relaxed) != 0) return false;
  // A device report can make a channel idle before the poller has first
  // asked it and built its address; such a channel cannot take a call yet.
  return r.device_addr_built.load(std::memory_order_acquire) != 0;
}

// Channels whose first_poll_due is set, so that the poller's look for one
// costs a load while there is none.
std::atomic<int> g_first_polls_due{0};

bool configured_index(int index) { return index >= 0 && index < channel_count(); }

bool starts_idle(const char* text) {
  return sipmsg::text_prefix_len(text, "IDLE/1") != 0 || sipmsg::text_prefix_len(text, "idle/1") != 0;
}

bool starts_reset(const char* text) {
  return sipmsg::text_prefix_len(text, "RESET") != 0 || sipmsg::text_prefix_len(text, "reset") != 0;
}

// The decimal value of a [SipPort] text when it is a usable port (1..65534),
// else 5060: 0, 65535, negative and non-numeric texts all give 5060.
uint16_t device_port_of(const char* text) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || value < 1 || value > 65534) return kDefaultSipPort;
  return static_cast<uint16_t>(value);
}

template <size_t N>
void copy_guarded(int index, char* out, size_t size, char (ChannelRecord::*field)[N]) {
  if (out == nullptr || size == 0) return;
  if (!valid_index(index)) {
    out[0] = '\0';
    return;
  }
  ChannelRecord& r = g_records[index];
  std::lock_guard<std::mutex> guard(r.lock);
  common::str_copy(out, size, r.*field);
}

}  // namespace

ChannelRecord& channel_record(int index) { return g_records[index]; }

int channel_count() { return g_channel_count.load(std::memory_order_acquire); }

void set_channel_count(int count) {
  g_channel_count.store(count, std::memory_order_release);
  g_site_generation.fetch_add(1, std::memory_order_release);
}

uint64_t channel_site_generation() { return g_site_generation.load(std::memory_order_acquire); }

uint64_t channel_state_generation() { return g_state_generation.load(std::memory_order_acquire); }

namespace {

enum class StateSource { kSystem, kDevice };

void store_channel_state(int index, const char* text, StateSource source) {
  if (!valid_index(index)) return;
  if (text == nullptr) text = "";
  ChannelRecord& r = g_records[index];
  {
    std::lock_guard<std::mutex> guard(r.lock);
    common::str_copy(r.state_text, kStateTextMax + 1, text);
    // Of the stored text: a word beyond the cut does not count.
    store_kind(index, state_kind_of(r.state_text));
  }
  g_state_generation.fetch_add(1, std::memory_order_release);
  r.idle.store(starts_idle(text) ? 1 : 0, std::memory_order_relaxed);
  const uint32_t now = common::tick_ms();
  const uint32_t due = now + (starts_reset(text) ? kNextPollResetMs : kNextPollMs);
  // The view has its own lock; the record's lock is not held into it.
  common::status_set_cell(index, common::StatusColumn::kState, text);
  r.state_since.store(now, std::memory_order_relaxed);
  r.missed_polls.store(0, std::memory_order_relaxed);
  if (source == StateSource::kDevice) {
    r.next_poll.store(due, std::memory_order_relaxed);
    r.answered.store(1, std::memory_order_release);
  }
  log_channel_row(index);
}

}  // namespace

void set_channel_state(int index, const char* text) { store_channel_state(index, text, StateSource::kSystem); }

void set_reported_channel_state(int index, const char* text) { store_channel_state(index, text, StateSource::kDevice); }

StateKindCounts channel_state_kind_counts(int count) {
  if (count < 0) count = 0;
  if (count > kMaxChannels) count = kMaxChannels;
  StateKindCounts out;
  std::lock_guard<std::mutex> guard(g_kind_lock);
  // The kept counts cover every record; a smaller table is counted from
  // whichever side is shorter.
  if (count > kMaxChannels / 2) {
    out = g_kind_counts;
    for (int i = count; i < kMaxChannels; ++i) --out.of[static_cast<int>(g_kind[i])];
  } else {
    for (int i = 0; i < count; ++i) ++out.of[static_cast<int>(g_kind[i])];
  }
  return out;
}

int find_channel_by_call_id(const char* call_id) {
  if (call_id == nullptr) return -1;
  const uint64_t wanted = call_id_hash(call_id);
  const int count = std::min(channel_count(), kMaxChannels);
  // Relaxed: a hash only rules records out; one that matches is read again
  // under the record's lock, which orders it with the writer's.
  auto hash_is = [wanted](int i) { return g_call_id_hash[i].load(std::memory_order_relaxed) == wanted; };
  // As 0 or 1, so that four compares combine with "|" and no branch.
  auto hash_bit = [&hash_is](int i) { return static_cast<unsigned>(hash_is(i)); };
  auto text_is = [call_id](int i) {
    ChannelRecord& r = g_records[i];
    std::lock_guard<std::mutex> guard(r.lock);
    return std::strcmp(r.call_id, call_id) == 0;
  };
  constexpr int kStride = 4;  // hashes compared per step, with one branch
  int i = 0;
  for (; i + kStride <= count; i += kStride) {
    if ((hash_bit(i) | hash_bit(i + 1) | hash_bit(i + 2) | hash_bit(i + 3)) == 0) continue;
    for (int j = i; j < i + kStride; ++j) {
      if (hash_is(j) && text_is(j)) return j;
    }
  }
  for (; i < count; ++i) {
    if (hash_is(i) && text_is(i)) return i;
  }
  return -1;
}

int next_idle_voice_channel(int32_t& position, int count) {
  if (count > kMaxChannels) count = kMaxChannels;
  if (count <= 0) return -1;
  // The first step by the modulus, since the last position may lie beyond a
  // table that has since shrunk; from then on a wrap does the same.
  int32_t p = (position + 1) % count;
  if (p < 0) p = 0;
  for (int attempt = 0; attempt < count; ++attempt) {
    if (attempt != 0 && ++p >= count) p = 0;
    // The idle test inline, before the call: on a busy farm nearly every
    // channel fails it, and the scan goes over the whole table.
    const ChannelRecord& r = g_records[p];
    if (r.idle.load(std::memory_order_relaxed) != 1 || !record_takes_call(r)) continue;
    position = p;
    return p;
  }
  position = p;
  return -1;
}

bool set_channel_passed_over(int index, PassOver reason, bool on) {
  if (!valid_index(index)) return false;
  std::atomic<uint8_t>& bits = g_records[index].passed_over;
  if (on) {
    bits.fetch_or(reason, std::memory_order_relaxed);
  } else {
    bits.fetch_and(static_cast<uint8_t>(~reason), std::memory_order_relaxed);
  }
  return true;
}

uint8_t channel_passed_over(int index) {
  return valid_index(index) ? g_records[index].passed_over.load(std::memory_order_relaxed) : 0;
}

bool channel_takes_call(int index) { return valid_index(index) && record_takes_call(g_records[index]); }

bool channel_holds_call(int index) {
  char state[kStateTextMax + 2];
  channel_copy_state_text(index, state, sizeof state);
  if (std::strcmp(state, "INVITE/2") == 0) return true;
  switch (state_kind_of(state)) {
    case StateKind::kListen:
    case StateKind::kRing:
    case StateKind::kDial:
    case StateKind::kEnd:
      return true;
    default:
      return false;
  }
}

void restart_channel(int index) {
  if (!valid_index(index)) return;
  ChannelRecord& r = g_records[index];
  r.idle.store(0, std::memory_order_relaxed);
  r.device_addr_built.store(0, std::memory_order_release);
  r.reload_flags.fetch_and(static_cast<uint8_t>(~kChannelRetired));
  if ((r.reload_flags.fetch_or(kChannelFirstPollDue) & kChannelFirstPollDue) == 0) g_first_polls_due.fetch_add(1);
}

void retire_channel(int index) {
  if (valid_index(index)) g_records[index].reload_flags.fetch_or(kChannelRetired);
}

bool channel_retired(int index) {
  return valid_index(index) && (g_records[index].reload_flags.load() & kChannelRetired) != 0;
}

bool channel_first_poll_due(int index) {
  return valid_index(index) && (g_records[index].reload_flags.load() & kChannelFirstPollDue) != 0;
}

int take_first_poll_due(int count) {
  if (g_first_polls_due.load() == 0) return -1;
  if (count > kMaxChannels) count = kMaxChannels;
  for (int i = 0; i < count; ++i) {
    const uint8_t before = g_records[i].reload_flags.fetch_and(static_cast<uint8_t>(~kChannelFirstPollDue));
    if ((before & kChannelFirstPollDue) != 0) {
      g_first_polls_due.fetch_sub(1);
      return i;
    }
  }
  return -1;
}

void record_call(int index, const char* call_id, const char* branch, const SockAddr& caller) {
  if (!valid_index(index)) return;
  ChannelRecord& r = g_records[index];
  std::lock_guard<std::mutex> guard(r.lock);
  store_call_id(index, r, call_id);
  common::str_copy(r.branch, branch);
  r.caller_addr = caller;
  r.pbx_target[0] = '\0';
  r.device_target[0] = '\0';
}

namespace {

bool store_target(int index, std::string_view uri, char (ChannelRecord::*field)[kTargetUriSize]) {
  if (!valid_index(index)) return false;
  ChannelRecord& r = g_records[index];
  std::lock_guard<std::mutex> guard(r.lock);
  const bool fits = uri.size() < kTargetUriSize;
  const size_t kept = fits ? uri.size() : 0;
  if (kept > 0) std::memcpy(r.*field, uri.data(), kept);
  (r.*field)[kept] = '\0';
  return fits;
}

}  // namespace

bool set_channel_pbx_target(int index, std::string_view uri) {
  return store_target(index, uri, &ChannelRecord::pbx_target);
}

bool set_channel_device_target(int index, std::string_view uri) {
  return store_target(index, uri, &ChannelRecord::device_target);
}

void set_channel_call_id(int index, const char* call_id) {
  if (!valid_index(index)) return;
  ChannelRecord& r = g_records[index];
  std::lock_guard<std::mutex> guard(r.lock);
  store_call_id(index, r, call_id);
}

void set_channel_site(int index, const char* device_host, const char* device_port_text, const char* mobile_number,
                      int32_t mobile_mode) {
  if (!valid_index(index)) return;
  ChannelRecord& r = g_records[index];
  r.mobile_mode.store(mobile_mode, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> guard(r.lock);
    common::str_copy(r.device_host, device_host);
    common::str_copy(r.device_port_text, device_port_text);
    common::str_copy(r.mobile_number, mobile_number);
  }
  g_site_generation.fetch_add(1, std::memory_order_release);
}

bool channel_device_addr(int index, SockAddr& out) {
  if (!configured_index(index)) return false;
  ChannelRecord& r = g_records[index];
  std::lock_guard<std::mutex> guard(r.lock);
  out = r.device_addr;
  return true;
}

ForwardDirection forward_target(int index, const SockAddr& sender, SockAddr& out) {
  if (!configured_index(index)) return ForwardDirection::kNone;
  ChannelRecord& r = g_records[index];
  std::lock_guard<std::mutex> guard(r.lock);
  const bool from_device = sipmsg::same_sockaddr(sender, r.device_addr);
  out = from_device ? r.caller_addr : r.device_addr;
  // A channel that never carried a call (its initial Call-ID) has no caller,
  // and one whose host did not resolve has no device: there is no one to
  // forward to, and 0.0.0.0:0 must not become a destination.
  if (out.sin_addr.s_addr == 0 || out.sin_port == 0) return ForwardDirection::kNone;
  return from_device ? ForwardDirection::kTowardsCaller : ForwardDirection::kTowardsDevice;
}

bool resolve_device_addr(int index, SockAddr* out) {
  if (!valid_index(index)) return false;
  char host[kHostTextSize];
  char port_text[kPortTextSize];
  channel_copy_device_host(index, host, sizeof host);
  channel_copy_device_port_text(index, port_text, sizeof port_text);
  // The lookup may block, so it runs without the record's lock.
  SockAddr resolved{};
  if (sipmsg::resolve_sockaddr(resolved, host, kDefaultSipPort) == nullptr) {
    set_channel_state(index, "addr err");
    return false;
  }
  SockAddr built;
  sipmsg::make_sockaddr(built, resolved.sin_addr.s_addr, device_port_of(port_text));
  ChannelRecord& r = g_records[index];
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.device_addr = built;
  }
  r.device_addr_built.store(1, std::memory_order_release);
  if (out != nullptr) *out = built;
  return true;
}

void log_channel_row(int index) {
  // The row is read and the time formatted only for a file that takes them.
  if (!common::log_file_enabled()) return;
  char line[kChannelLineSize];
  common::format_log_time_ms(line);
  const size_t used = std::strlen(line);
  common::view_row_text(common::ViewId::kStatus, index, line + used, sizeof line - used);
  common::log_file_write(line);
}

void channel_copy_call_id(int index, char* out, size_t size) {
  copy_guarded(index, out, size, &ChannelRecord::call_id);
}
void channel_copy_branch(int index, char* out, size_t size) { copy_guarded(index, out, size, &ChannelRecord::branch); }
void channel_copy_state_text(int index, char* out, size_t size) {
  copy_guarded(index, out, size, &ChannelRecord::state_text);
}
void channel_copy_device_host(int index, char* out, size_t size) {
  copy_guarded(index, out, size, &ChannelRecord::device_host);
}
void channel_copy_device_port_text(int index, char* out, size_t size) {
  copy_guarded(index, out, size, &ChannelRecord::device_port_text);
}
void channel_copy_mobile_number(int index, char* out, size_t size) {
  copy_guarded(index, out, size, &ChannelRecord::mobile_number);
}

void channel_copy_pbx_target(int index, char* out, size_t size) {
  copy_guarded(index, out, size, &ChannelRecord::pbx_target);
}

void channel_copy_device_target(int index, char* out, size_t size) {
  copy_guarded(index, out, size, &ChannelRecord::device_target);
}

bool channel_host_is(int index, const SockAddr& sender) {
  char host[kHostTextSize];
  channel_copy_device_host(index, host, sizeof host);
  // device_host is kept in canonical dotted form; nothing is looked up here,
  // since this runs for every device datagram on the SIP server thread.
  in_addr configured{};
  return inet_aton(host, &configured) != 0 && configured.s_addr == sender.sin_addr.s_addr;
}

SockAddr channel_caller_addr(int index) {
  if (!valid_index(index)) return SockAddr{};
  ChannelRecord& r = g_records[index];
  std::lock_guard<std::mutex> guard(r.lock);
  return r.caller_addr;
}

void set_sms_pbx_entries(const SmsPbxEntry* entries, int count) {
  if (count < 0 || entries == nullptr) count = 0;
  if (count > kMaxSmsPbx) count = kMaxSmsPbx;
  std::lock_guard<std::mutex> guard(g_sms_pbx_lock);
  for (int n = 0; n < kMaxSmsPbx; ++n) g_sms_pbx[n] = n < count ? entries[n] : SmsPbxEntry{};
  g_sms_pbx_count = count;
}

int sms_pbx_count() {
  std::lock_guard<std::mutex> guard(g_sms_pbx_lock);
  return g_sms_pbx_count;
}

bool is_sms_pbx(const SockAddr& sender) {
  std::lock_guard<std::mutex> guard(g_sms_pbx_lock);
  for (int n = 0; n < g_sms_pbx_count; ++n) {
    const SockAddr& entry = g_sms_pbx[n].addr;
    // An entry whose host could not be resolved stays all zeros and matches no one.
    if (entry.sin_addr.s_addr == 0) continue;
    if (entry.sin_addr.s_addr != sender.sin_addr.s_addr) continue;
    if (entry.sin_port == 0 || entry.sin_port == sender.sin_port) return true;
  }
  return false;
}

void channel_table_reset_for_test() {
  for (int i = 0; i < kMaxChannels; ++i) {
    ChannelRecord& r = g_records[i];
    r.mobile_mode.store(0);
    r.device_channel.store(0);
    r.idle.store(0);
    r.answered.store(0);
    r.state_since.store(0);
    r.next_poll.store(0);
    r.missed_polls.store(0);
    r.report_port.store(0);
    r.device_addr_built.store(0);
    r.passed_over.store(0);
    if ((r.reload_flags.exchange(0) & kChannelFirstPollDue) != 0) g_first_polls_due.fetch_sub(1);
    std::lock_guard<std::mutex> guard(r.lock);
    store_call_id(i, r, "");
    store_kind(i, StateKind::kOther);
    r.device_host[0] = '\0';
    r.device_port_text[0] = '\0';
    r.device_addr = SockAddr{};
    r.caller_addr = SockAddr{};
    r.branch[0] = '\0';
    r.state_text[0] = '\0';
    r.mobile_number[0] = '\0';
    r.pbx_target[0] = '\0';
    r.device_target[0] = '\0';
  }
  g_state_generation.fetch_add(1, std::memory_order_release);  // every state text changed
  set_sms_pbx_entries(nullptr, 0);
  set_channel_count(4);
}

}  // namespace tenvarix::channels

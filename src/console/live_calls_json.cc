/*
 * Answers from the channel table and the call trace which channels hold a call now, what messages
 * a channel's call exchanged, and what one message says. The two sources are read one after the
 * other, not as one snapshot, so the trace may describe another call than the channel does;
 * comparing the trace's call with the key of the channel's call id tells the cases apart. Channel
 * numbers are 1-based in the answers and 0-based in the tables.
 */
#include "console/live_calls_json.h"

#include "calltrace/call_trace.h"
#include "channels/channel_table.h"
#include "channels/state_kind.h"
#include "common/clock.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::console {
namespace {

constexpr size_t kAddrTextSize = 32;  // "255.255.255.255:65535"
constexpr int64_t kSecondMs = 1000;

std::string addr_text(const common::SockAddr& addr) {
  char text[kAddrTextSize];
  sipmsg::sockaddr_text(text, sizeof text, addr);
  return text;
}

std::string device_text(int index) {
  common::SockAddr addr{};
  return channels::channel_device_addr(index, addr) ? addr_text(addr) : std::string();
}

nlohmann::json call_json(int index, int64_t now_ms, uint32_t now_tick) {
  char state[channels::kStateTextMax + 2];
  char call_id[channels::kCallIdSize];
  channels::channel_copy_state_text(index, state, sizeof state);
  channels::channel_copy_call_id(index, call_id, sizeof call_id);
  const channels::ChannelRecord& r = channels::channel_record(index);
  // The caller passes both clocks in, so all rows of one answer are measured to the same instant.
  const int64_t in_state_ms = common::tick_diff(now_tick, r.state_since.load(std::memory_order_relaxed));
  // The trace's facts count only when they are this call's, not the last one's.
  const calltrace::CallFacts facts = calltrace::call_facts(index);
  const bool ours = facts.known && facts.call == calltrace::call_key(call_id);
  // In the listen state the time in state is also the time since the answer; 2999 ms shows as 2 s.
  const bool answered = channels::state_kind_of(state) == channels::StateKind::kListen;
  // Without facts of this call, since_ms falls back to the entry into the present state: now_ms
  // 100000 and 4000 ms in state give 96000. The fields taken from the trace are then empty or 0.
  return {{"channel", index + 1},
          {"called", ours ? facts.called : std::string()},
          {"pbx", addr_text(channels::channel_caller_addr(index))},
          {"device", device_text(index)},
          {"state", state},
          {"call_id", call_id},
          {"since_ms", ours ? facts.started_ms : now_ms - in_state_ms},
          {"answered_for_s", answered ? nlohmann::json(in_state_ms / kSecondMs) : nlohmann::json(nullptr)},
          {"messages", ours ? calltrace::call_ladder(index).messages.size() : 0}};
}

std::string first_line(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// `index` is written even when the number is out of range, so use it only after true: with 4
// channels, 1 .. 4 pass as 0 .. 3, and 0 gives -1 and false.
bool channel_index(int channel_number, int& index) {
  index = channel_number - 1;
  return index >= 0 && index < channels::channel_count();
}

}  // namespace

nlohmann::json live_calls_json(int64_t now_ms) {
  nlohmann::json calls = nlohmann::json::array();
  const uint32_t now_tick = common::tick_ms();
  const int count = channels::channel_count();
  for (int i = 0; i < count; ++i) {
    if (channels::channel_holds_call(i)) calls.push_back(call_json(i, now_ms, now_tick));
  }
  return {{"trace_per_call", calltrace::call_trace_depth()}, {"calls", std::move(calls)}};
}

nlohmann::json call_ladder_json(int channel_number) {
  int index = 0;
  // Returning nullptr gives a JSON null, so a caller can tell "no such call" from a call without
  // messages.
  if (!channel_index(channel_number, index)) return nullptr;
  const calltrace::CallLadder ladder = calltrace::call_ladder(index);
  if (!ladder.facts.known) return nullptr;
  const std::string pbx = addr_text(channels::channel_caller_addr(index));
  const std::string device = device_text(index);
  nlohmann::json messages = nlohmann::json::array();
  for (const calltrace::TracedMessage& m : ladder.messages) {
    messages.push_back({{"seq", m.seq},
                        {"time_ms", m.time_ms},
                        {"from", m.towards_device ? pbx : device},
                        {"to", m.towards_device ? device : pbx},
                        {"first_line", first_line(m.text)},
                        {"size", m.size},
                        {"cut", m.size > m.text.size()}});
  }
  char call_id[channels::kCallIdSize];
  channels::channel_copy_call_id(index, call_id, sizeof call_id);
  // When the channel has moved on to another call, the ladder still shows the traced one, and
  // call_id is left empty rather than naming the wrong call.
  return {
      {"channel", channel_number},     {"call_id", calltrace::call_key(call_id) == ladder.facts.call ? call_id : ""},
      {"called", ladder.facts.called}, {"started_ms", ladder.facts.started_ms},
      {"dropped", ladder.dropped},     {"messages", std::move(messages)}};
}

// Searches a newly fetched ladder by the message's own seq, not by its position, so a seq listed
// earlier may be gone by now.
nlohmann::json call_message_json(int channel_number, uint64_t seq) {
  int index = 0;
  if (!channel_index(channel_number, index)) return nullptr;
  for (const calltrace::TracedMessage& m : calltrace::call_ladder(index).messages) {
    if (m.seq == seq) return {{"seq", seq}, {"text", m.text}};
  }
  return nullptr;
}

}  // namespace tenvarix::console
